"""The README's pictures are what the program shows now: scripts/pictures.py,
run on the built program into a scratch directory, draws every one of them
again cell for cell, and the README shows each."""
import os
import re
import subprocess

import pytest

from conftest import REPO, binary

# One worker draws the pictures once for every test of this file.
pytestmark = pytest.mark.xdist_group("pictures")

PICTURES = os.path.join(REPO, "docs", "pictures")


@pytest.fixture(scope="module")
def remade(tmp_path_factory):
    out = tmp_path_factory.mktemp("pictures")
    r = subprocess.run(["/usr/bin/python3", os.path.join(REPO, "scripts", "pictures.py"),
                        "--quolan", binary(), "--out", str(out)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return out


def committed():
    return sorted(n for n in os.listdir(PICTURES) if n.endswith(".png"))


def test_the_script_remakes_every_picture_as_committed(remade):
    from PIL import Image, ImageChops
    assert sorted(p.name for p in remade.iterdir()) == committed()
    for name in committed():
        old, new = Image.open(os.path.join(PICTURES, name)), Image.open(remade / name)
        assert old.size == new.size, name
        diff = ImageChops.difference(old.convert("RGB"), new.convert("RGB")).getbbox()
        assert diff is None, f"{name} differs at {diff}: the screen changed, run bash scripts/pictures"


def test_the_readme_shows_each_picture():
    readme = open(os.path.join(REPO, "README.md")).read()
    shown = set(re.findall(r"!\[[^\]]*\]\(docs/pictures/([^)]+\.png)\)", readme))
    assert shown == set(committed())
