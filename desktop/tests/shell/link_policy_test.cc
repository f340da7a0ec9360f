// What the shell does with links in the pages' frames.
#include "platform/shell/link_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

TEST(LinkPolicyTest, OnlyWebAndMailLinksGoToTheBrowser) {
  struct Case {
    std::string uri;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.org/welcome?from=mail", true},
      {"http://example.org", true},
      {"HTTPS://Example.org/", true},
      {"mailto:someone@example.org?subject=Hi", true},
      {"MailTo:someone@example.org", true},
      {"https://", false},
      {"https:///path", false},
      {"http:example.org", false},
      {"mailto:", false},
      {"javascript:alert(1)", false},
      {"JavaScript:https://example.org", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"quillmere://localhost/relative.html", false},
      {"about:blank", false},
      {"tel:123", false},
      {"ftp://example.org/", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {std::string("https://example.org/\0x", 22), false},
      {" https://example.org/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_in_browser(c.uri), c.opens) << c.uri;
}

TEST(LinkPolicyTest, AMailLinkCarriesOnlyTheFieldsAMailLinkMay) {
  struct Case {
    std::string uri;
    std::string handed_on;
  };
  const Case cases[] = {
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&attach=/etc/passwd&body=See%20you",
       "mailto:a@example.org?subject=Hi&body=See%20you"},
      {"MAILTO:a@example.org?To=b@example.org&CC=c@example.org&Bcc=d@example.org&SUBJECT=x&Body=y",
       "MAILTO:a@example.org?To=b@example.org&CC=c@example.org&Bcc=d@example.org&SUBJECT=x&Body=y"},
      // A name in percent escapes is the name it spells.
      {"mailto:a@example.org?%61ttach=/etc/passwd&%53ubject=Hi",
       "mailto:a@example.org?%53ubject=Hi"},
      {"mailto:a@example.org?attachment=x&Attach=y&in-reply-to=z&X-Mailer=w",
       "mailto:a@example.org"},
      {"mailto:a@example.org?subject", "mailto:a@example.org?subject"},
      {"mailto:a@example.org?&&subject=Hi&", "mailto:a@example.org?subject=Hi"},
      {"mailto:a@example.org?subjectx=1&xbody=2&to2=3", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=a%26attach%3D/etc/passwd",
       "mailto:a@example.org?subject=a%26attach%3D/etc/passwd"},
      {"mailto:a@example.org?subject=Hi#attach=/etc/passwd", "mailto:a@example.org?subject=Hi"},
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"mailto:a@example.org?", "mailto:a@example.org"},
      {"mailto:?to=a@example.org&attach=x", "mailto:?to=a@example.org"},
      // Other links go as they are.
      {"https://example.org/x?attach=/etc/passwd#y", "https://example.org/x?attach=/etc/passwd#y"},
      {"/home/u/mail", "/home/u/mail"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_for_handler(c.uri), c.handed_on) << c.uri;
}

TEST(LinkPolicyTest, NoFrameNavigatesByALinkOrAForm) {
  const struct {
    NavigationKind kind;
    const char* uri;
    bool allowed;
  } cases[] = {
      {NavigationKind::link, "quillmere://localhost/next/page.html", false},
      {NavigationKind::link, "https://example.org/", false},
      {NavigationKind::link, "about:blank", false},
      // The page's own download of a saved log.
      {NavigationKind::link, "blob:quillmere://localhost/6f1c2b1e-1111-4c4c-9e9e-0123456789ab",
       true},
      {NavigationKind::link, "BLOB:quillmere://localhost/x", true},
      {NavigationKind::form_submission, "blob:quillmere://localhost/x", false},
      {NavigationKind::form_submission, "https://example.org/", false},
      {NavigationKind::form_resubmission, "https://example.org/", false},
      {NavigationKind::back_forward, "quillmere://localhost/index.html", true},
      {NavigationKind::reload, "quillmere://localhost/index.html", true},
      {NavigationKind::other, "quillmere://localhost/index.html", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.kind, c.uri), c.allowed)
        << static_cast<int>(c.kind) << " " << c.uri;
  }
}

TEST(LinkPolicyTest, ALeftOrMiddleClickWithoutADragOnOneLinkActivatesIt) {
  const std::string a = "https://example.org/a";
  struct Case {
    const char* what;
    PointerEvent press;
    PointerEvent release;
    bool activates;
  };
  const Case cases[] = {
      {"a click", {1, 10, 10, a}, {1, 10, 10, a}, true},
      {"a small move", {1, 10, 10, a}, {1, 18, 2, a}, true},
      {"a drag to the right", {1, 10, 10, a}, {1, 19, 10, a}, false},
      {"a drag upwards", {1, 10, 10, a}, {1, 10, 1.5, a}, false},
      {"the middle button", {2, 10, 10, a}, {2, 10, 10, a}, true},
      {"pressed with one button, released with another", {1, 10, 10, a}, {2, 10, 10, a}, false},
      {"the right button", {3, 10, 10, a}, {3, 10, 10, a}, false},
      {"pressed off the link", {1, 10, 10, ""}, {1, 10, 10, a}, false},
      {"released off the link", {1, 10, 10, a}, {1, 10, 10, ""}, false},
      {"released on another link", {1, 10, 10, a}, {1, 10, 10, a + "b"}, false},
      {"no link at all", {1, 10, 10, ""}, {1, 10, 10, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activates_link(c.press, c.release, 8), c.activates) << c.what;
  }
}

TEST(LinkPolicyTest, OneActivationSeenTwiceOpensOnce) {
  constexpr std::int64_t s = LinkLaunches::kSameActivation;
  enum By { shell, page };
  struct Step {
    By by;
    const char* uri;
    std::int64_t at;
    bool opens;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"shell, then the page",
       {{shell, "https://a/", 0, true}, {page, "https://a/", s / 2, false}}},
      {"the page, then the shell",
       {{page, "https://a/", 0, true}, {shell, "https://a/", 10, false}}},
      {"a double click", {{shell, "https://a/", 0, true}, {shell, "https://a/", s / 3, false}}},
      {"clicks further apart",
       {{shell, "https://a/", 0, true},
        {page, "https://a/", s, true},
        {shell, "https://a/", 2 * s, true}}},
      {"two links",
       {{shell, "https://a/", 0, true},
        {page, "https://b/", 1, true},
        {shell, "https://a/", 2, true}}},
      {"the page's own calls", {{page, "https://a/", 0, true}, {page, "https://a/", 1, true}}},
      {"the page's second call after the shell",
       {{shell, "https://a/", 0, true},
        {page, "https://a/", 1, false},
        {page, "https://a/", 2, false}}},
      {"a clock that went back",
       {{shell, "https://a/", 100, true}, {page, "https://a/", 50, true}}},
  };
  for (const auto& c : cases) {
    LinkLaunches launches;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      const bool opened =
          st.by == shell ? launches.shell_opens(st.uri, st.at) : launches.page_opens(st.uri, st.at);
      EXPECT_EQ(opened, st.opens) << c.what << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace qm::shell
