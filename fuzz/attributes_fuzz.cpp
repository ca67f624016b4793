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

  const hls::Attributes attrs = hls::ParseAttributes(text);
  for (const auto& [name, value] : attrs.Items()) {
    // Every view must lie inside the input.
    if (name.data() < text.data() || name.data() + name.size() > text.data() + text.size() ||
        value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) {
      __builtin_trap();
    }
    if (name.empty()) __builtin_trap();
    (void)hls::ParseFloat(value);
    (void)hls::ParseInt(value);
    (void)hls::ParseByteRange(value);
    (void)hls::ParseDateTime(value);
    (void)attrs.Get(name);
  }

  (void)hls::ParseFloat(text);
  (void)hls::ParseInt(text);
  (void)hls::ParseByteRange(text);
  (void)hls::ParseDateTime(text);
  (void)hls::ParseStreamInf(text);
  (void)hls::ParseMedia(text);

  // First byte picks the split point, so both halves vary independently.
  if (size > 0) {
    const std::size_t cut = data[0] % size;
    const std::string_view rest = text.substr(1);
    const std::string_view base = rest.substr(0, cut);
    const std::string_view ref = rest.substr(std::min(cut, rest.size()));
    (void)hls::ResolveURL(base, ref);
    (void)hls::UrlResolver(base).Resolve(ref);
  }
  return 0;
}
