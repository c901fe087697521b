# wavtool: makes and inspects WAV files for the reference host's command-line tests, written
# independently of the host's own reader and writer (integer files through Python's wave
# module, float files and header damage by hand).
#
#   wavtool.py make PATH [--channels C] [--rate R] [--bits 16|24|32|float] [--frames N]
#                        [--impulse FRAME] [--values V,V,...] [--stream 0|ffffffff]
#                        [--header-rate HZ]
#       a tone per channel, or silence with 0.5 at FRAME on every channel (--impulse), or the
#       given values on channel 0 and silence elsewhere (--values); --stream leaves the RIFF
#       and data sizes as a writer to a pipe does; --header-rate writes another rate.
#   wavtool.py show PATH [FRAME ...]   "channels=C frames=N rate=R", then each frame's samples
#   wavtool.py peak PATH               frame of the largest magnitude of channel 0
#   wavtool.py same A B                exit 0 when both hold the same samples
import math
import struct
import sys
import wave


def parse(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(path + ": not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    width = bits // 8
    frames = len(samples) // (width * channels)
    values = []
    for i in range(frames * channels):
        b = samples[i * width:(i + 1) * width]
        if tag == 3:
            values.append(struct.unpack("<f", b)[0])
        else:
            values.append(int.from_bytes(b, "little", signed=True) / float(1 << (bits - 1)))
    chans = [values[c::channels] for c in range(channels)]
    return channels, frames, rate, chans


def make(args):
    path, opts = args[0], {}
    i = 1
    while i < len(args):
        opts[args[i]] = args[i + 1]
        i += 2
    channels = int(opts.get("--channels", 2))
    rate = int(opts.get("--rate", 48000))
    bits = opts.get("--bits", "16")
    frames = int(opts.get("--frames", 4800))
    if "--values" in opts:
        first = [float(v) for v in opts["--values"].split(",")]
        frames = len(first)
        chans = [first] + [[0.0] * frames for _ in range(channels - 1)]
    elif "--impulse" in opts:
        at = int(opts["--impulse"])
        chans = [[0.5 if n == at else 0.0 for n in range(frames)] for _ in range(channels)]
    else:
        chans = [[0.25 * math.sin(2 * math.pi * (440 + 110 * c) * n / rate) for n in range(frames)]
                 for c in range(channels)]
    if bits == "float":
        payload = b"".join(struct.pack("<f", chans[c][n]) for n in range(frames) for c in range(channels))
        fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
        out = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(payload)) + b"WAVE"
        out += b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(payload)) + payload
        open(path, "wb").write(out)
    else:
        width = int(bits) // 8
        full = 1 << (int(bits) - 1)
        w = wave.open(path, "wb")
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        frames_bytes = bytearray()
        for n in range(frames):
            for c in range(channels):
                v = max(-full, min(full - 1, int(round(chans[c][n] * full))))
                frames_bytes += v.to_bytes(width, "little", signed=True)
        w.writeframes(bytes(frames_bytes))
        w.close()
    raw = bytearray(open(path, "rb").read())
    if "--stream" in opts:
        size = int(opts["--stream"], 16)
        raw[4:8] = struct.pack("<I", size)
        raw[40:44] = struct.pack("<I", size)
    if "--header-rate" in opts:
        raw[24:28] = struct.pack("<I", int(opts["--header-rate"]))
    open(path, "wb").write(bytes(raw))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make":
        make(args)
    elif cmd == "show":
        channels, frames, rate, chans = parse(args[0])
        print("channels=%d frames=%d rate=%d" % (channels, frames, rate))
        for f in args[1:]:
            n = int(f)
            print("frame %d:" % n, " ".join("%.6f" % chans[c][n] for c in range(channels)))
    elif cmd == "peak":
        _, frames, _, chans = parse(args[0])
        print(max(range(frames), key=lambda n: abs(chans[0][n])))
    elif cmd == "same":
        a, b = parse(args[0]), parse(args[1])
        sys.exit(0 if a[0] == b[0] and a[3] == b[3] else 1)


main()
