#pragma once

// The playlist side of HLS in one include: the loader (Parser, PlaylistLoad), the one
// reading of playlist text (PlaylistReader) and the master and media rules it applies.
#include "hls/loader.hpp"
#include "hls/master_reader.hpp"
#include "hls/playlist_reader.hpp"
