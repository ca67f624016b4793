// Playlist text of any shape must parse without crashing, hanging or reading out of bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hls/manifest.hpp"
#include "hls/url.hpp"

namespace {

const std::string kBase = "https://cdn.example.com/live/stream/index.m3u8?token=abc";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Built per input: a parser is cheap and no state may leak between runs.
  const hls::Parser parser(std::chrono::seconds(1), {});
  auto parsed = parser.Parse(kBase, text);
  if (parsed && parsed->media) {
    // Touch what the parse produced so ASan sees every string and shared key.
    std::size_t total = 0;
    for (const auto& s : parsed->media->Segments) {
      total += s.URL.size() + s.Title.size();
      if (s.Key) total += s.Key->URI.size();
      if (s.Map) total += s.Map->URI.size();
    }
    (void)parsed->media->TotalDuration();
    if (total == 1) return 0;
  } else if (parsed && parsed->master) {
    for (const auto& v : parsed->master->Variants) (void)v.ResolutionLabel();
  }

  // The first line doubles as a reference, against the fixed base and as a base itself.
  const auto nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  const hls::UrlResolver resolver(kBase);
  (void)resolver.Resolve(line);
  const hls::UrlResolver fromInput(line);
  (void)fromInput.Resolve("../a/./b/seg.ts?x=1#f");
  if (nl != std::string_view::npos) {
    const std::string_view rest = text.substr(nl + 1);
    (void)fromInput.Resolve(rest.substr(0, rest.find('\n')));
  }
  return 0;
}
