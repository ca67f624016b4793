#!/usr/bin/env bash
# Regenerates the sample stream in this folder: a 24-second H.264/AAC ladder of three
# renditions (240p, 360p, 480p), packaged three ways:
#   master.m3u8        MPEG-TS segments, audio muxed into every variant
#   master-fmp4.m3u8   fragmented MP4 (CMAF style): video-only variants, one audio rendition
#   byterange.m3u8     the 240p TS rendition as one file addressed by EXT-X-BYTERANGE
# Segments are 2 s long and every one starts with a keyframe. The master playlists are
# written here, not by ffmpeg, so BANDWIDTH and AVERAGE-BANDWIDTH are the measured peak and
# mean segment bitrates and CODECS is read from the encoded parameter sets.
#
# Needs ffmpeg with libx264 (Debian: apt-get install ffmpeg). The committed output is what
# the demo and the end-to-end tests use; nothing runs this script at build or test time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

readonly seconds=24 segment=2 fps=24
readonly names=(240p 360p 480p)
readonly sizes=(426x240 640x360 854x480)
readonly video_kbps=(100 200 400)
readonly audio_kbps=48

rm -rf ts fmp4 byterange master.m3u8 master-fmp4.m3u8 byterange.m3u8

# Same pictures and tone for every packaging: a moving test card and a 440 Hz tone that
# beeps once a second, so a player shows at a glance whether audio and video stay in step.
inputs=(-f lavfi -i "testsrc2=size=854x480:rate=${fps}:duration=${seconds}"
        -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=${seconds}")
split="[0:v]split=3[s0][s1][s2];[s0]scale=${sizes[0]/x/:}[v0];[s1]scale=${sizes[1]/x/:}[v1];[s2]null[v2]"
# Closed GOPs of exactly one segment; bit-exact flags keep reruns byte-identical.
video_opts=(-c:v libx264 -preset veryfast -profile:v high -level:v 3.0 -pix_fmt yuv420p
            -g $((segment * fps)) -keyint_min $((segment * fps)) -sc_threshold 0
            -flags:v +cgop+bitexact -threads 1)
for i in 0 1 2; do
  video_opts+=(-b:v:$i "${video_kbps[$i]}k" -maxrate:v:$i "$((video_kbps[$i] * 6 / 5))k"
               -bufsize:v:$i "$((video_kbps[$i] * 2))k")
done
audio_opts=(-c:a aac -b:a "${audio_kbps}k" -ac 1 -flags:a +bitexact)
hls_opts=(-f hls -hls_time "$segment" -hls_playlist_type vod -hls_flags independent_segments
          -fflags +bitexact)

echo "make.sh: encoding the MPEG-TS ladder"
mkdir -p ts/{240p,360p,480p}
ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$split" \
  -map '[v0]' -map 1:a -map '[v1]' -map 1:a -map '[v2]' -map 1:a \
  "${video_opts[@]}" "${audio_opts[@]}" "${hls_opts[@]}" -hls_segment_type mpegts \
  -hls_segment_filename 'ts/%v/segment_%03d.ts' \
  -var_stream_map 'v:0,a:0,name:240p v:1,a:1,name:360p v:2,a:2,name:480p' 'ts/%v/index.m3u8'

echo "make.sh: encoding the fragmented MP4 ladder"
mkdir -p fmp4/{240p,360p,480p,audio}
# A 90 kHz video timescale, so fragment durations read the same as MPEG-TS clock ticks.
ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$split" \
  -map '[v0]' -map '[v1]' -map '[v2]' -map 1:a \
  "${video_opts[@]}" "${audio_opts[@]}" "${hls_opts[@]}" -hls_segment_type fmp4 \
  -hls_segment_options 'video_track_timescale=90000' \
  -hls_fmp4_init_filename 'init.mp4' -hls_segment_filename 'fmp4/%v/segment_%03d.m4s' \
  -var_stream_map 'v:0,name:240p v:1,name:360p v:2,name:480p a:0,name:audio' 'fmp4/%v/index.m3u8'
# ffmpeg numbers the init sections by stream (init_0.mp4, ...); one folder each needs no number.
for dir in fmp4/*/; do
  mv "$dir"init_*.mp4 "$dir"init.mp4
  sed -i 's#URI="init_[0-9]*\.mp4"#URI="init.mp4"#' "$dir"index.m3u8
done

echo "make.sh: packaging the byte-range rendition"
mkdir -p byterange
ffmpeg -nostdin -hide_banner -loglevel error -y -i ts/240p/index.m3u8 -c copy -map 0 \
  "${hls_opts[@]}" -hls_flags independent_segments+single_file \
  -hls_segment_filename 'byterange/240p.ts' byterange/240p.m3u8
# Keep the playlist at the top so its URIs show how relative paths resolve across folders.
sed 's#^240p\.ts$#byterange/240p.ts#' byterange/240p.m3u8 >byterange.m3u8
rm byterange/240p.m3u8

# peak_and_mean PLAYLIST: "<peak bps> <mean bps>" over the segments the playlist lists
# (EXT-X-BYTERANGE lengths when given, otherwise file sizes).
peak_and_mean() {
  local playlist=$1 dir
  dir=$(dirname "$playlist")
  awk -v dir="$dir" '
    /^#EXTINF:/ { sub(/^#EXTINF:/, ""); sub(/,.*/, ""); dur = $0 + 0; next }
    /^#EXT-X-BYTERANGE:/ { sub(/^#EXT-X-BYTERANGE:/, ""); sub(/@.*/, ""); len = $0 + 0; next }
    /^#/ || /^$/ { next }
    {
      if (len == 0) {
        cmd = "stat -c %s \"" dir "/" $0 "\""; cmd | getline len; close(cmd)
      }
      bps = len * 8 / dur; if (bps > peak) peak = bps
      bits += len * 8; total += dur; len = 0
    }
    END { printf "%d %d\n", peak, bits / total }' "$playlist"
}

# avc_codec INIT: "avc1.PPCCLL" from the avcC box of an fMP4 init segment (profile,
# constraint flags and level are the three bytes after its version byte).
avc_codec() {
  local offset
  offset=$(grep -obUa avcC "$1" | head -n 1 | cut -d: -f1)
  echo "avc1.$(od -An -tx1 -j $((offset + 5)) -N 3 "$1" | tr -d ' \n')"
}

readonly audio_codec=mp4a.40.2
read -r audio_peak audio_mean < <(peak_and_mean fmp4/audio/index.m3u8)

{
  echo '#EXTM3U'
  echo '#EXT-X-VERSION:3'
  echo '#EXT-X-INDEPENDENT-SEGMENTS'
  for i in 0 1 2; do
    read -r peak mean < <(peak_and_mean "ts/${names[$i]}/index.m3u8")
    codec=$(avc_codec "fmp4/${names[$i]}/init.mp4")
    echo "#EXT-X-STREAM-INF:BANDWIDTH=$peak,AVERAGE-BANDWIDTH=$mean,RESOLUTION=${sizes[$i]},FRAME-RATE=$fps.000,CODECS=\"$codec,$audio_codec\""
    echo "ts/${names[$i]}/index.m3u8"
  done
} >master.m3u8

{
  echo '#EXTM3U'
  echo '#EXT-X-VERSION:7'
  echo '#EXT-X-INDEPENDENT-SEGMENTS'
  echo '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,CHANNELS="1",URI="fmp4/audio/index.m3u8"'
  for i in 0 1 2; do
    read -r peak mean < <(peak_and_mean "fmp4/${names[$i]}/index.m3u8")
    codec=$(avc_codec "fmp4/${names[$i]}/init.mp4")
    echo "#EXT-X-STREAM-INF:BANDWIDTH=$((peak + audio_peak)),AVERAGE-BANDWIDTH=$((mean + audio_mean)),RESOLUTION=${sizes[$i]},FRAME-RATE=$fps.000,CODECS=\"$codec,$audio_codec\",AUDIO=\"aac\""
    echo "fmp4/${names[$i]}/index.m3u8"
  done
} >master-fmp4.m3u8

echo "make.sh: done, $(du -sh --exclude=make.sh --exclude=README.md . | cut -f1) in $here"
