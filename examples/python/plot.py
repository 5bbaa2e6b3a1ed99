#!/usr/bin/python3
"""Draws a recording as a PNG: one strip per channel, the time in seconds on
the horizontal axis and the value in the recording's units on the vertical.

    plot.py RECORDING OUT.png [--channels 1,2] [--start SECONDS] [--seconds SECONDS]

Any input kind lotrun reads. Needs the lotwave package (PYTHONPATH=
PREFIX/lib/python3/dist-packages for an install of one's own) and matplotlib.
"""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

import lotwave  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description="Draw a recording as a PNG.")
    parser.add_argument("recording")
    parser.add_argument("png")
    parser.add_argument("--channels", help="channel numbers from 1, comma-separated (default: all)")
    parser.add_argument("--start", type=float, default=0.0, help="first second to draw")
    parser.add_argument("--seconds", type=float, help="how many seconds to draw (default: to the end)")
    args = parser.parse_args()

    header = lotwave.info(args.recording)
    period_s = (header.sample_ms or 1.0) / 1000.0
    start = int(round(args.start / period_s))
    frames = None if args.seconds is None else int(round(args.seconds / period_s))
    channels = [int(c) for c in args.channels.split(",")] if args.channels else None
    recording = lotwave.read(args.recording, channels=channels, start=start, frames=frames)
    times = recording.times_s + start * period_s
    values = recording.physical()

    figure, axes = plt.subplots(len(recording.channels), 1, sharex=True, squeeze=False,
                                figsize=(10, 2.5 * len(recording.channels)))
    for column, number in enumerate(recording.channels):
        channel = header.channel_info[number - 1]
        axis = axes[column][0]
        axis.plot(times, values[:, column], linewidth=0.7)
        axis.set_ylabel("%s (%s)" % (channel.label.strip() or "channel %d" % number, channel.units))
        axis.grid(True, alpha=0.3)
    axes[-1][0].set_xlabel("time (s)")
    axes[0][0].set_title("%s: %s, %.6g Hz" % (args.recording, header.format_name, header.rate_hz))
    figure.tight_layout()
    figure.savefig(args.png, dpi=100)


if __name__ == "__main__":
    try:
        main()
    except (lotwave.FormatError, OSError, ValueError) as error:  # a reason, not a traceback
        sys.exit("plot.py: %s" % error)
