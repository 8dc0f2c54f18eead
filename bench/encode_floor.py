#!/usr/bin/env python3
# The floor of a live feed's cost: the software H.264 encoder the web view records with
# (GStreamer's openh264enc), encoding a live 1280 x 720 picture at the feed's rate and bit
# rate outside the page, with nothing else around it. Runs until stopped (SIGTERM/SIGINT) or
# for the seconds given. Prints the frames encoded at the end. The picture comes as I420, what
# the encoder takes; `--input BGRA` makes it come as the stand-in camera's frames do, converted
# before the encoder.
#   python3 bench/encode_floor.py [--seconds S] [--width W] [--height H] [--fps F] [--bitrate BPS]
#                                 [--input I420|BGRA]
import argparse
import signal

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--bitrate", type=int, default=2_000_000)
    parser.add_argument("--input", choices=["I420", "BGRA"], default="I420")
    args = parser.parse_args()
    Gst.init(None)
    # A moving test picture, delivered in real time like a camera; a key frame every 2 s as the
    # recorder asks for.
    pipeline = Gst.parse_launch(
        f"videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! "
        f"video/x-raw,format={args.input},width={args.width},height={args.height},framerate={args.fps}/1 ! "
        f"{'videoconvert ! ' if args.input != 'I420' else ''}"
        f"openh264enc bitrate={args.bitrate} gop-size={2 * args.fps} ! "
        f"fakesink name=sink signal-handoffs=true sync=false"
    )
    frames = 0

    def counted(*_):
        nonlocal frames
        frames += 1

    pipeline.get_by_name("sink").connect("handoff", counted)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    if args.seconds > 0:
        GLib.timeout_add(int(args.seconds * 1000), lambda: (loop.quit(), False)[1])
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    print(f"frames {frames}", flush=True)


if __name__ == "__main__":
    main()
