/*
 * Turns master playlist lines into variants and renditions. ParseStreamInf and ParseMedia read one
 * tag's attributes, and MasterReader::Line holds a stream-inf result pending until the next
 * non-tag line gives its URL. That URL is resolved against the base before the variant is
 * appended. Audio and subtitle renditions are resolved and appended at once, while other tags and
 * rendition types are dropped. Each append adds an estimate to memory_.
 */
#include "hls/master_reader.hpp"

#include "hls/readers.hpp"

namespace hls {

Variant ParseStreamInf(std::string_view line) {
  constexpr std::string_view kTag = "#EXT-X-STREAM-INF:";
  if (line.starts_with(kTag)) line.remove_prefix(kTag.size());
  const Attributes a = ParseAttributes(line);
  Variant v;
  if (auto x = a.Get("BANDWIDTH")) v.Bandwidth = ParseInt(*x);
  if (auto x = a.Get("AVERAGE-BANDWIDTH")) v.AvgBandwidth = ParseInt(*x);
  if (auto x = a.Get("RESOLUTION")) {
    v.Resolution = std::string(*x);
    const auto first = x->find('x');
    // Width and Height are set only when exactly one 'x' splits the value: "1280x720" gives 1280
    // and 720, while "1280x720x2" keeps only Resolution.
    if (first != std::string_view::npos && x->find('x', first + 1) == std::string_view::npos) {
      v.Width = ParseInt(x->substr(0, first));
      v.Height = ParseInt(x->substr(first + 1));
    }
  }
  v.Codecs = a.GetString("CODECS");
  v.Audio = a.GetString("AUDIO");
  v.Subtitles = a.GetString("SUBTITLES");
  v.Name = a.GetString("NAME");
  if (auto x = a.Get("FRAME-RATE")) v.FrameRate = ParseFloat(*x);
  return v;
}

Rendition ParseMedia(std::string_view line) {
  constexpr std::string_view kTag = "#EXT-X-MEDIA:";
  if (line.starts_with(kTag)) line.remove_prefix(kTag.size());
  const Attributes a = ParseAttributes(line);
  Rendition r;
  r.Type = a.GetString("TYPE");
  r.GroupID = a.GetString("GROUP-ID");
  r.Name = a.GetString("NAME");
  r.Language = a.GetString("LANGUAGE");
  r.URI = a.GetString("URI");
  r.Default = a.Get("DEFAULT") == "YES";
  r.Autoselect = a.Get("AUTOSELECT") == "YES";
  return r;
}

void MasterReader::Line(std::string_view line) {
  MasterPlaylist& pl = out_.playlist;
  // Empty lines must return here, because line.front() below needs at least one character.
  if (line.empty()) return;
  if (line.starts_with("#EXT-X-STREAM-INF:")) {
    // A second stream-inf before any URI line replaces the pending one, so the earlier tag is
    // lost.
    pending_ = ParseStreamInf(line);
  } else if (line.starts_with("#EXT-X-MEDIA:")) {
    Rendition r = ParseMedia(line);
    if (r.Type == "AUDIO" || r.Type == "SUBTITLES") {
      r.URI = base_.Resolve(r.URI);
      memory_ += sizeof(Rendition) + line.size() + r.URI.size();
      (r.Type == "AUDIO" ? pl.Audio : pl.Subtitle).push_back(std::move(r));
    }
  } else if (line.front() == '#') {
    return;
  } else if (pending_) {
    pending_->URL = base_.Resolve(line);
    // The variant's text is at most its tag line, and its URL.
    memory_ += sizeof(Variant) + kStreamInfMax + pending_->URL.size();
    pl.Variants.push_back(std::move(*pending_));
    // Once reset, a further URI line adds nothing until another stream-inf arrives.
    pending_.reset();
  }
}

}  // namespace hls
