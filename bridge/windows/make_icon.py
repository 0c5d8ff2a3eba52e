"""Writes Kestrell's icon (16x16 and 32x32, 32-bit) to the path given: a white
receipt with printed lines on a navy square. Standard library only."""
import struct
import sys


def pixels(size):
    navy, white, grey, red = (128, 0, 0, 255), (255, 255, 255, 255), (96, 96, 96, 255), (0, 0, 200, 255)
    rows = []
    margin = size // 8
    for y in range(size):
        row = []
        for x in range(size):
            colour = navy
            inside = margin + size // 8 <= x < size - margin - size // 8 and margin // 2 <= y < size - margin // 2
            if inside:
                colour = white
                line = (y - margin) % max(3, size // 6) == 0 and y > margin and y < size - 2 * margin
                if line and margin + size // 8 + 2 <= x < size - margin - size // 8 - 2:
                    colour = grey
                if y >= size - 2 * margin and x >= size // 2:
                    colour = red
            row.append(colour)
        rows.append(row)
    return rows


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = b"".join(bytes(p) for row in reversed(pixels(size)) for p in row)  # BGRA, bottom up
    mask_row = ((size + 31) // 32) * 4
    return header + data + b"\0" * (mask_row * size)


def main(path):
    sizes = [16, 32]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
