// Writes the benchmark playlists to files, so peers parse the very text the benchmark does.
//   gen_playlist media OUT [SEGMENTS] [unique|rich]   |   gen_playlist master OUT [VARIANTS]
// "unique" gives every segment its own URI instead of one file per 100 byte ranges; "rich"
// gives every #EXTINF a chapter-long title (9.90 MiB for 100,000 segments).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "playlist_gen.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || (std::string_view(argv[1]) != "media" && std::string_view(argv[1]) != "master")) {
    std::fprintf(stderr, "usage: %s media|master OUT [COUNT] [unique|rich]\n", argv[0]);
    return 2;
  }
  const bool media = std::string_view(argv[1]) == "media";
  const int count =
      argc > 3 ? std::atoi(argv[3]) : (media ? bench::kMediaSegments : bench::kMasterVariants);
  const std::string_view shape = argc > 4 ? argv[4] : "";
  const std::string text = media
                               ? bench::MediaPlaylistText(count, shape == "unique", shape == "rich")
                               : bench::MasterPlaylistText(count);
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
