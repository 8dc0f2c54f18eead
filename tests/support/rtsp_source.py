#!/usr/bin/python3
"""A local RTSP camera for the tests: an H.264 test picture (by default 320x240, 10 frames a
second, a keyframe every second) at rtsp://127.0.0.1:<port>/cam on an ephemeral port.

Prints "RTSP_PORT=<port>" once it listens and ends when its standard input closes.
  --user U --password P   refuse clients without these credentials (basic authentication)
  --no-keyframes          never send a keyframe: clients get pictures they cannot start on
  --width W --height H    the picture's size (default 320x240)
  --fps N                 frames a second (default 10)
  --gop N                 frames from one keyframe to the next (default: one second's worth)
  --pattern P             the test picture (default ball, a ball moving on black); any pattern
                          of videotestsrc, e.g. smpte
  --scroll N              scroll the picture N pixels to the left each frame, so that a still
                          pattern moves as a real scene does (default 0)
  --bitrate B             the encoder's target in bits a second (default the encoder's own)
"""
import argparse
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

IDR_SLICE = 5


def positive(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f'{text} is not a positive number')
    return value


def pattern(text):
    # It goes into a launch line: a name, nothing else.
    if not text.replace('-', '').isalnum():
        raise argparse.ArgumentTypeError(f'{text} is not a pattern name')
    return text


def drop_keyframes(pad, info):
    """Drops every IDR slice; parameter sets and predicted slices pass."""
    buf = info.get_buffer()
    ok, mapped = buf.map(Gst.MapFlags.READ)
    if not ok:
        return Gst.PadProbeReturn.OK
    head = bytes(mapped.data[:5])
    buf.unmap(mapped)
    start = 4 if head.startswith(b'\x00\x00\x00\x01') else 3
    if len(head) > start and head[start] & 0x1F == IDR_SLICE:
        return Gst.PadProbeReturn.DROP
    return Gst.PadProbeReturn.OK


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--user')
    parser.add_argument('--password')
    parser.add_argument('--no-keyframes', action='store_true')
    parser.add_argument('--width', type=positive, default=320)
    parser.add_argument('--height', type=positive, default=240)
    parser.add_argument('--fps', type=positive, default=10)
    parser.add_argument('--gop', type=positive)
    parser.add_argument('--pattern', default='ball', type=pattern)
    parser.add_argument('--scroll', type=int, default=0)
    parser.add_argument('--bitrate', type=positive)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address('127.0.0.1')
    server.set_service('0')

    factory = GstRtspServer.RTSPMediaFactory()
    # One NAL unit per buffer, so the probe can drop keyframe slices alone.
    bitrate = f' bitrate={args.bitrate} rate-control=bitrate' if args.bitrate else ''
    factory.set_launch(
        f'( videotestsrc is-live=true pattern={args.pattern} horizontal-speed={args.scroll}'
        f' ! video/x-raw,width={args.width},height={args.height},framerate={args.fps}/1'
        f' ! openh264enc gop-size={args.gop or args.fps}{bitrate} ! h264parse name=parse config-interval=-1'
        ' ! video/x-h264,stream-format=byte-stream,alignment=nal ! rtph264pay name=pay0 pt=96 )')
    if args.no_keyframes:
        def configure(_factory, media):
            parse = media.get_element().get_by_name('parse')
            parse.get_static_pad('src').add_probe(Gst.PadProbeType.BUFFER, drop_keyframes)
        factory.connect('media-configure', configure)

    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string('media.factory.role', 'viewer')
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password or ''), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(Gst.Structure.new_from_string(
            'viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true'))
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory('/cam', factory)
    if server.attach(None) == 0:
        sys.exit('could not listen')
    print(f'RTSP_PORT={server.get_bound_port()}', flush=True)

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda *_: (loop.quit(), False)[1])
    loop.run()


if __name__ == '__main__':
    main()
