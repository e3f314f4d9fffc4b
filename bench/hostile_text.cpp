// Text walks over hostile message content, each over 4 MiB built to hit the
// worst case of a naive walk:
//   - HTML made of "&" that never end in ";" (a search for the ";" would run
//     to the end of the text from every one of them);
//   - HTML with a long run of <br> followed by as many block tags (each
//     block would count the run of line ends again);
//   - HTML of unclosed comments, script and tags;
//   - a vCard whose one property is folded into a million short lines, each
//     ending in "=" before its colon came, and one whose quoted-printable
//     value is cut by soft line breaks.
// Target: under 50 ms each.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/maildir/vcard.h"
#include "platform/store_common/html_text.h"

namespace {

using tollgate::platform::maildir::parseCards;
using tollgate::platform::store_common::htmlToText;

constexpr std::size_t kSize = 4 << 20;

std::string repeated(std::string_view piece, std::size_t bytes = kSize) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

void runHtml(benchmark::State& state, const std::string& html) {
  for (auto _ : state) benchmark::DoNotOptimize(htmlToText(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_HtmlUnendedEntities(benchmark::State& state) { runHtml(state, repeated("&amp &#x41 &")); }

void BM_HtmlBlockTagsAfterBreaks(benchmark::State& state) {
  runHtml(state, "x" + repeated("<br>", kSize / 2) + repeated("<p>", kSize / 2));
}

void BM_HtmlUnclosedMarkup(benchmark::State& state) {
  runHtml(state, repeated("<b>a</b> <!- <scrip <script/> &#") + "<!--" + repeated("<", 1024));
}

void runCard(benchmark::State& state, const std::string& card) {
  for (auto _ : state) benchmark::DoNotOptimize(parseCards(card));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * card.size()));
}

void BM_VcardFoldedLines(benchmark::State& state) {
  runCard(state, "BEGIN:VCARD\r\nNOTE" + repeated("\r\n x=") + "\r\n:end\r\nEND:VCARD\r\n");
}

void BM_VcardSoftBreaks(benchmark::State& state) {
  runCard(state, "BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:" + repeated("=41=\r\n") + "\r\nEND:VCARD\r\n");
}

BENCHMARK(BM_HtmlUnendedEntities)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlBlockTagsAfterBreaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlUnclosedMarkup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VcardFoldedLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VcardSoftBreaks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
