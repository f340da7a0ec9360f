// Scripts that act on a page as a user would or read what it shows, for
// the program tests and the benchmarks that drive the real program.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace qm::testing {

// JavaScript that clicks the enabled button whose text is `text`.
inline std::string click_button(const std::string& text) {
  return "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
         nlohmann::json(text).dump() +
         " && !b.disabled); if (!b) return false; b.click(); return true;";
}

// JavaScript: whether the element of `testid` shows exactly `text`.
inline std::string shows(const std::string& testid, const std::string& text) {
  return "return document.querySelector('[data-testid=" + testid +
         "]')?.textContent === " + nlohmann::json(text).dump() + ";";
}

// JavaScript: whether the run dialog's last run ended with `outcome`
// ("success", "failed", ...).
inline std::string outcome_is(const std::string& outcome) {
  return "return document.querySelector('[data-testid=run-outcome]')?.dataset.outcome === " +
         nlohmann::json(outcome).dump() + ";";
}

// JavaScript that clicks the first element that `selector` finds.
inline std::string click_element(const std::string& selector) {
  return "const e = document.querySelector(" + nlohmann::json(selector).dump() +
         "); if (!e) return false; e.click(); return true;";
}

// JavaScript that clicks the row of `testid` whose text holds `text`.
inline std::string click_row(const std::string& testid, const std::string& text) {
  return "const r = [...document.querySelectorAll('[data-testid=" + testid +
         "]')].find(r => r.textContent.includes(" + nlohmann::json(text).dump() +
         ")); if (!r) return false; r.click(); return true;";
}

}  // namespace qm::testing
