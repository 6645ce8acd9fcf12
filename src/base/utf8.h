// UTF-8 for text from outside (titles, the caller's keys): decoding, what a
// terminal may be sent as text, and how many columns it takes. The tables
// cover the scripts titles are written in; they are not the whole of
// Unicode's character database, and a character they do not know counts as
// one column of ordinary text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vidlark::utf8 {

/// decode's code point for a byte that starts no valid sequence.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t cp = kInvalid;
  std::size_t len = 1;  ///< bytes taken: the whole sequence, or 1 for an invalid byte
};
/// The character that starts at text[i] (i < text.size()). Overlong forms,
/// surrogates, values above U+10FFFF and cut sequences are invalid.
Decoded decode(std::string_view text, std::size_t i);

/// Appends cp (a valid code point) in UTF-8.
void append(std::string& out, char32_t cp);

/// True for what must never reach a terminal as text: C0 and C1 controls,
/// DEL, format characters (bidi marks, embeddings, overrides and isolates,
/// zero-width spaces and joiners, the byte-order mark, the soft hyphen,
/// interlinear annotation, tags), line and paragraph separators, surrogates
/// and noncharacters.
bool isControlOrFormat(char32_t cp);

/// True for a combining mark or another character that takes no column of
/// its own (it joins the character before it).
bool isCombining(char32_t cp);

/// The columns a terminal gives cp: 0 for combining marks, 2 for East Asian
/// wide and fullwidth characters and emoji, 1 otherwise.
int columns(char32_t cp);

/// The columns of valid UTF-8 text (invalid bytes count one each).
int columns(std::string_view text);

}  // namespace vidlark::utf8
