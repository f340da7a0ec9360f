// The file name that a page may suggest to the save dialog. The page names a
// file, never a folder: a suggestion with folders in it (an attachment
// called "/home/u/.config/autostart/x.desktop", say) gives its last
// component only, so the dialog opens where it would for a bare name.
#pragma once

#include <string>
#include <string_view>

namespace qm::shell {

// The text after the last "/" of `suggestion`, up to any NUL; empty when that
// is empty, "." or "..".
std::string suggested_file_name(std::string_view suggestion);

}  // namespace qm::shell
