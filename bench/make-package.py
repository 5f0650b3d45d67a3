#!/usr/bin/env python3
"""make-package.py FOLDER MEGABYTES: fills FOLDER with thousands of files, mixed text and
random data, about MEGABYTES in total once deflated (text deflates about 2:1, random not at all)."""
import os
import random
import sys

folder, target_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240601)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(5000)]
text = " ".join(rng.choice(words) for _ in range(900000)).encode()
packed = 0
n = 0
while packed < target_mb * 1024 * 1024:
    sub = os.path.join(folder, "d%02d" % (n % 40), "s%d" % (n % 7))
    os.makedirs(sub, exist_ok=True)
    if n % 3 == 2:
        size = rng.randint(1000, 250000)
        data = rng.randbytes(size)
        packed += size
        name = "blob%05d.bin" % n
    else:
        size = rng.randint(500, 400000)
        start = rng.randint(0, len(text) - size)
        data = text[start:start + size]
        packed += size // 2
        name = "page%05d.txt" % n
    with open(os.path.join(sub, name), "wb") as f:
        f.write(data)
    n += 1
print(n)
