// The file name that a page may suggest to the save dialog. The page names a
// file, never a folder: a suggestion with folders in it (an attachment
// called "/home/u/.config/autostart/x.desktop", say) gives its last
// component only, so the dialog opens where it would for a bare name. Nor
// does it carry bidirectional controls, which make a name read as another
// ("invoice" U+202E "fdp.exe" as "invoiceexe.pdf").
#pragma once

#include <string>
#include <string_view>

namespace qm::shell {

// The text after the last "/" of `suggestion`, up to any NUL, without the
// bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and U+2066
// to U+2069; empty when that is empty, "." or "..".
std::string suggested_file_name(std::string_view suggestion);

}  // namespace qm::shell
