"""The kernel's own record of a tty's speed (TCGETS2), which also holds a
rate set by number, where stty prints 0."""
import fcntl
import os
import struct

TCGETS2 = 0x802C542A
SIZE = 44  # struct termios2: four flags, c_line, 19 c_cc, then c_ispeed, c_ospeed


def output_speed(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        raw = fcntl.ioctl(fd, TCGETS2, bytes(SIZE))
    finally:
        os.close(fd)
    return struct.unpack_from("=I", raw, 40)[0]
