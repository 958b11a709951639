#pragma once
// The card previews' highlight markup, turned into the StyledText of Qt's Text
// element. The controller writes the markup (CardRow.preview_markup); this is
// the one place that reads it. No Qt here: bytes in, bytes out, UTF-8.
//
// The markup, a small Markdown subset, has exactly these forms:
//   \c                       the ASCII punctuation character c, literally
//   **...**                  strong emphasis
//   <font color="#rrggbb">   a coloured span, closed by </font>
//   line feed                a line break
//   U+00A0                   a space that never collapses
//   any other character      itself, except unescaped ASCII punctuation
//
// Guarantees of the output:
// (1) It holds no tag but <b>, </b>, <font color="#rrggbb">, </font> and
//     <br>, and no entity but &lt; &gt; &amp; &quot; &nbsp;: never an image,
//     a link or anything else that loads or runs.
// (2) Every "<" and "&" of the text reaches the screen as that character.
// (3) Spaces and line breaks show as they are in the text: a run of blanks
//     keeps its width (StyledText would collapse it to one).
// (4) Markup outside the subset (a stray backslash, an unescaped punctuation
//     character, a tag other than the font tag, unbalanced or crossed spans)
//     is not converted: the text shows plainly instead, its escapes resolved
//     and nothing else interpreted, so nothing of it is lost.

#include <expected>
#include <string>
#include <string_view>

namespace roziv::ui::qt {

// The StyledText of `markup`; the error says what is outside the subset.
std::expected<std::string, std::string> convert_highlight_markup(std::string_view markup);

// `markup` as unstyled StyledText: its escapes resolved, every other character
// shown as it stands.
std::string plain_styled_text(std::string_view markup);

// What a preview shows: the converted markup, or its plain form (4).
std::string styled_preview(std::string_view markup);

}  // namespace roziv::ui::qt
