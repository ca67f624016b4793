// The attribute and value readers take raw tag text; none may crash or read past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hls/manifest.hpp"
#include "hls/readers.hpp"
#include "hls/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const hls::Attributes attrs = hls::parseAttributes(text);
  for (const auto& [name, value] : attrs.items()) {
    // Every view must lie inside the input.
    if (name.data() < text.data() || name.data() + name.size() > text.data() + text.size() ||
        value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) {
      __builtin_trap();
    }
    if (name.empty()) __builtin_trap();
    (void)hls::parseFloat(value);
    (void)hls::parseInt(value);
    (void)hls::parseByteRange(value);
    (void)hls::parseDateTime(value);
    (void)attrs.Get(name);
  }

  (void)hls::parseFloat(text);
  (void)hls::parseInt(text);
  (void)hls::parseByteRange(text);
  (void)hls::parseDateTime(text);
  (void)hls::parseStreamInf(text);
  (void)hls::parseMedia(text);

  // First byte picks the split point, so both halves vary independently.
  if (size > 0) {
    const std::size_t cut = data[0] % size;
    const std::string_view rest = text.substr(1);
    const std::string_view base = rest.substr(0, cut);
    const std::string_view ref = rest.substr(std::min(cut, rest.size()));
    (void)hls::resolveURL(base, ref);
    (void)hls::UrlResolver(base).Resolve(ref);
  }
  return 0;
}
