// Input quoted in an error text: however long the input, the text stays
// short, so that a huge argument does not become a huge error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::text {

// How many bytes of an input an error text shows at most.
inline constexpr std::size_t kQuotedInputBytes = 200;

// The part of `input` that an error text shows: all of it when it is short,
// else its first bytes, cut between characters.
std::string_view input_head(std::string_view input);

// What an error text says after the head of a cut input ("..." and the whole
// length); empty when nothing was cut.
std::string input_cut_note(std::string_view input);

// `input` between backquotes, as error texts quote it: its head, then the
// cut note.
std::string quoted_input(std::string_view input);

// `input` as the error texts show it that quote it bare ("Command <name> not
// found"): its head, then the cut note.
std::string shown_input(std::string_view input);

}  // namespace qm::text
