#include "hls/survey.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hls {

namespace {

// memmem's two-way search beats string_view::find on megabyte playlists.
bool contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Whether the "STREAM-INF" at `pos` ends #EXT-X-STREAM-INF or #EXT-X-I-FRAME-STREAM-INF.
bool variantTagAt(std::string_view text, std::size_t pos) {
  if (text.compare(pos, 10, "STREAM-INF") != 0) return false;
  const std::string_view before = text.substr(0, pos);
  return before.ends_with("#EXT-X-") || before.ends_with("#EXT-X-I-FRAME-");
}

}  // namespace

bool HasHeader(std::string_view text) { return contains(text, "#EXTM3U"); }

core::Error MissingHeader() {
  return core::Error(core::ErrorKind::kParse, "invalid M3U8: missing #EXTM3U header");
}

Survey SurveyText(std::string_view text) {
  constexpr std::size_t kTag = 10;  // "STREAM-INF", the common end of both tags
  Survey out;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step. A tag candidate has an "S" and, nine bytes on, an "F"; playlist
  // text rarely has both, so the inner loop only leaves to check one. Line feeds are
  // counted in byte lanes, summed every 255 steps before a lane can overflow. The inner
  // loop makes no call, so its vectors stay in registers.
  const __m128i s = _mm_set1_epi8('S');
  const __m128i f = _mm_set1_epi8('F');
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i sums = _mm_setzero_si128();
  while (i + 16 + kTag - 1 <= n) {
    const std::size_t steps = std::min<std::size_t>(255, (n - (kTag - 1) - i) / 16);
    __m128i lanes = _mm_setzero_si128();
    unsigned candidates = 0;
    std::size_t k = 0;
    for (; k < steps; ++k) {
      const char* q = p + i + k * 16;
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kTag - 1));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(head, lf));
      candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, s), _mm_cmpeq_epi8(tail, f))));
      if (candidates != 0) break;
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, _mm_setzero_si128()));
    if (candidates != 0) {
      const std::size_t block = i + k * 16;
      for (; candidates != 0; candidates &= candidates - 1) {
        if (variantTagAt(text, block + static_cast<std::size_t>(__builtin_ctz(candidates)))) {
          out.master = true;
          return out;
        }
      }
      i = block + 16;
    } else {
      i += steps * 16;
    }
  }
  out.lineFeeds = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') ++out.lineFeeds;
    if (p[i] == 'S' && i + kTag <= n && variantTagAt(text, i)) {
      out.master = true;
      return out;
    }
  }
  return out;
}

void TextFacts::Scan(std::string_view chunk) {
  if (header_ && master_) return;
  // A match that straddles the seam has at most kSeam bytes on either side.
  char window[2 * kSeam];
  const std::size_t head = std::min(chunk.size(), kSeam);
  std::memcpy(window, tail_, tailSize_);
  std::memcpy(window + tailSize_, chunk.data(), head);
  look(std::string_view(window, tailSize_ + head));
  look(chunk);
  keepTail(chunk);
}

void TextFacts::look(std::string_view text) {
  if (!header_ && HasHeader(text)) header_ = true;
  if (!master_ && SurveyText(text).master) master_ = true;
}

void TextFacts::keepTail(std::string_view chunk) {
  if (chunk.size() >= kSeam) {
    std::memcpy(tail_, chunk.data() + chunk.size() - kSeam, kSeam);
    tailSize_ = kSeam;
    return;
  }
  const std::size_t keep = std::min(tailSize_, kSeam - chunk.size());
  std::memmove(tail_, tail_ + tailSize_ - keep, keep);
  std::memcpy(tail_ + keep, chunk.data(), chunk.size());
  tailSize_ = keep + chunk.size();
}

}  // namespace hls
