#include "messaging/subject.h"

#include "ltp/utf16.h"

namespace pst_writer {

Bytes encodeSubject(std::string_view utf8) {
  if (utf8.empty()) return {};
  const Bytes text = utf8ToUtf16(utf8);
  Bytes out;
  out.reserve(text.size() + 4);
  out.insert(out.end(), {0x01, 0x00, 0x01, 0x00});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace pst_writer
