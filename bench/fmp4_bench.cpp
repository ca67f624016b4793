#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parse/fmp4.hpp"
#include "parse/init.hpp"
#include "parse/inspector.hpp"

#ifndef QUORVEL_SOURCE_DIR
#define QUORVEL_SOURCE_DIR "."
#endif

namespace {

using Buf = std::vector<std::uint8_t>;

void Put32(Buf& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void Put64(Buf& b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v >> 32));
  Put32(b, static_cast<std::uint32_t>(v));
}

// Starts a box and returns where its size goes; Close fills it in.
std::size_t Open(Buf& b, const char* type) {
  const std::size_t at = b.size();
  Put32(b, 0);
  b.insert(b.end(), type, type + 4);
  return at;
}

void Close(Buf& b, std::size_t at) {
  const std::size_t size = b.size() - at;
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

struct Layout {
  std::uint32_t videoRunFlags;  // which per-sample fields the video run carries
  int fragments;
  int videoSamples;          // per fragment
  int audioSamples;          // per fragment, in a second traf of the same moof
  std::uint32_t videoBytes;  // mdat bytes per video sample, the keyframe ten times that
};

struct Stream {
  Buf data;
  std::int64_t samples = 0;
};

// A whole fragmented file: styp, then per fragment a moof with a video and an audio traf
// followed by its mdat, sized as an encoder would size them.
Stream Synthesise(const Layout& l) {
  Stream s;
  Buf& b = s.data;
  const std::size_t styp = Open(b, "styp");
  b.insert(b.end(), {'m', 's', 'd', 'h', 0, 0, 0, 0});
  Close(b, styp);
  for (int f = 0; f < l.fragments; ++f) {
    const std::size_t moof = Open(b, "moof");
    const std::size_t mfhd = Open(b, "mfhd");
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(f + 1));
    Close(b, mfhd);

    std::uint64_t media = 0;
    {
      const std::size_t traf = Open(b, "traf");
      const std::size_t tfhd = Open(b, "tfhd");
      Put32(b, 0x020038);  // default-base-is-moof, duration, size, flags
      Put32(b, 1);
      Put32(b, 3000);
      Put32(b, l.videoBytes);
      Put32(b, 0x01010000);
      Close(b, tfhd);
      const std::size_t tfdt = Open(b, "tfdt");
      Put32(b, 0x01000000);
      Put64(b, static_cast<std::uint64_t>(f) * l.videoSamples * 3000);
      Close(b, tfdt);
      const std::size_t trun = Open(b, "trun");
      Put32(b, l.videoRunFlags);
      Put32(b, static_cast<std::uint32_t>(l.videoSamples));
      Put32(b, 0);                                      // data offset
      if (l.videoRunFlags & 0x4) Put32(b, 0x02000000);  // first sample: sync
      for (int i = 0; i < l.videoSamples; ++i) {
        const std::uint32_t size = i == 0 ? l.videoBytes * 10 : l.videoBytes + (i % 7) * 97;
        if (l.videoRunFlags & 0x100) Put32(b, 3000);
        if (l.videoRunFlags & 0x200) Put32(b, size);
        if (l.videoRunFlags & 0x400) Put32(b, i == 0 ? 0x02000000 : 0x01010000);
        if (l.videoRunFlags & 0x800) Put32(b, (i % 3) * 3000);
        media += size;
      }
      Close(b, trun);
      Close(b, traf);
    }
    {
      const std::size_t traf = Open(b, "traf");
      const std::size_t tfhd = Open(b, "tfhd");
      Put32(b, 0x020020);
      Put32(b, 2);
      Put32(b, 0x02000000);
      Close(b, tfhd);
      const std::size_t tfdt = Open(b, "tfdt");
      Put32(b, 0x01000000);
      Put64(b, static_cast<std::uint64_t>(f) * l.audioSamples * 1024);
      Close(b, tfdt);
      const std::size_t trun = Open(b, "trun");
      Put32(b, 0x000301);  // data offset, durations, sizes
      Put32(b, static_cast<std::uint32_t>(l.audioSamples));
      Put32(b, 0);
      for (int i = 0; i < l.audioSamples; ++i) {
        Put32(b, 1024);
        Put32(b, 370 + i % 11);
        media += 370 + i % 11;
      }
      Close(b, trun);
      Close(b, traf);
    }
    Close(b, moof);
    // The payload is never touched, so it stays zero.
    Put32(b, static_cast<std::uint32_t>(media + 8));
    b.insert(b.end(), {'m', 'd', 'a', 't'});
    b.resize(b.size() + media);
    s.samples += l.videoSamples + l.audioSamples;
  }
  return s;
}

// Time per item as a counter, printed in seconds with an SI prefix ("4n" = 4 ns). CPU time.
benchmark::Counter PerItem(double items) {
  return benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunParse(benchmark::State& state, const Stream& s,
              const parse::FMP4Parser& parser = parse::FMP4Parser()) {
  for (auto _ : state) {
    auto r = parser.Parse(s.data);
    if (!r || !r->HasMoof || !r->HasMdat) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * s.samples);
  state.counters["per_sample"] = PerItem(static_cast<double>(s.samples));
  state.counters["MB"] = static_cast<double>(s.data.size()) / (1 << 20);
}

// 6 Mbit/s video at 30 fps in 2 s fragments with 48 kHz AAC alongside: about 60 MB. The first
// layout is what ffmpeg writes (first-sample flags and sizes); the second carries every
// per-sample field, the most a run can ask of the loop.
void BM_Parse60MB_FirstFlagsAndSizes(benchmark::State& state) {
  static const Stream s = Synthesise({0x000205, 40, 60, 94, 22000});
  RunParse(state, s);
}
BENCHMARK(BM_Parse60MB_FirstFlagsAndSizes)->Unit(benchmark::kMicrosecond);

void BM_Parse60MB_AllSampleFields(benchmark::State& state) {
  static const Stream s = Synthesise({0x000F01, 40, 60, 94, 22000});
  RunParse(state, s);
}
BENCHMARK(BM_Parse60MB_AllSampleFields)->Unit(benchmark::kMicrosecond);

// The same file timed by its video track as an init segment describes it: only the video runs
// are read, every sample classified.
void BM_Parse60MB_VideoTrack(benchmark::State& state) {
  static const Stream s = Synthesise({0x000205, 40, 60, 94, 22000});
  RunParse(state, s, parse::FMP4Parser(parse::TrackInfo{1, "vide", 90000, 0, 0}));
}
BENCHMARK(BM_Parse60MB_VideoTrack)->Unit(benchmark::kMicrosecond);

// The same file through SegmentInspector in chunks of state.range(0) bytes (0: at once),
// timed by its video track: moofs are gathered across chunks, the media data skipped.
void BM_Inspect60MB_VideoTrack(benchmark::State& state) {
  static const Stream s = Synthesise({0x000205, 40, 60, 94, 22000});
  static const parse::InitInfo init{.Tracks = {{1, "vide", 90000, 0, 0}}};
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const parse::Bytes data(s.data);
  for (auto _ : state) {
    parse::SegmentInspector inspector(&init);
    if (chunk == 0) {
      inspector.Feed(data);
    } else {
      for (std::size_t at = 0; at < data.size(); at += chunk) {
        inspector.Feed(data.subspan(at, std::min(chunk, data.size() - at)));
      }
    }
    auto out = inspector.Finish();
    if (out.analysis.Keyframes != 40) {
      state.SkipWithError("wrong reading");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["per_sample"] = PerItem(static_cast<double>(s.samples));
}
BENCHMARK(BM_Inspect60MB_VideoTrack)->Arg(0)->Arg(16 << 10)->Unit(benchmark::kMicrosecond);

// A run of 2^32 - 1 samples with nothing per sample must cost no more than a short one.
void BM_ParseLargestSampleCount(benchmark::State& state) {
  const Buf data = {
      0x00, 0x00, 0x00, 0x38, 'm',  'o',  'o',  'f',   // moof, 56 bytes
      0x00, 0x00, 0x00, 0x30, 't',  'r',  'a',  'f',   // traf, 48 bytes
      0x00, 0x00, 0x00, 0x14, 't',  'f',  'h',  'd',   // tfhd, 20 bytes
      0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,  // flags 0x8, track_ID 1
      0x00, 0x00, 0x0B, 0xB8,                          // default duration 3000
      0x00, 0x00, 0x00, 0x14, 't',  'r',  'u',  'n',   // trun, 20 bytes
      0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // flags 0x1, sample_count 2^32-1
      0x00, 0x00, 0x00, 0x00,                          // data offset
  };
  const parse::FMP4Parser parser;
  for (auto _ : state) {
    auto r = parser.Parse(data);
    if (!r || r->SampleCount != 0xFFFFFFFF) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseLargestSampleCount)->Unit(benchmark::kNanosecond);

Buf ReadFixture(const char* name) {
  const auto path = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/fixtures/fmp4" / name;
  std::ifstream in(path, std::ios::binary);
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RunInit(benchmark::State& state, const char* name) {
  const Buf data = ReadFixture(name);
  for (auto _ : state) {
    auto r = parse::ParseInit(data);
    if (!r || r->Codec.empty()) {
      state.SkipWithError("no init segment read (run from a build that knows the source dir)");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_ParseInit_H264(benchmark::State& state) { RunInit(state, "h264_init.mp4"); }
BENCHMARK(BM_ParseInit_H264)->Unit(benchmark::kNanosecond);

void BM_ParseInit_VideoAndAudio(benchmark::State& state) { RunInit(state, "av_init.mp4"); }
BENCHMARK(BM_ParseInit_VideoAndAudio)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
