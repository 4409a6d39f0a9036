"""What `cmake --install` puts in place: the program, its five help files,
the man page, the completion, the copyright, the logger's systemd unit and
logrotate file; the help files are found from any directory, by the installed
binary and by the one in the build tree; each help file is in the viewer's
page format; the man page renders without a warning."""
import filecmp
import gzip
import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD, HELPFILES, REPO, binary, show_all_help_pages

# One worker installs the build tree once for every test of this file.
pytestmark = pytest.mark.xdist_group("install")

# The man page as the build wrote it, with its version and help directory.
MANPAGE = os.path.join(BUILD, "packaging", "quolan.1")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    binary()  # the build tree must hold the program
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return prefix


def test_install_puts_the_program_help_files_and_man_page_under_the_prefix(installed):
    exe = installed / "bin" / "quolan"
    assert exe.is_file() and os.access(exe, os.X_OK)
    helpdir = installed / "share" / "quolan"
    for name in HELPFILES:
        assert filecmp.cmp(helpdir / name, os.path.join(REPO, "help", name), shallow=False), name
    with gzip.open(installed / "share" / "man" / "man1" / "quolan.1.gz") as f:
        assert f.read() == open(MANPAGE, "rb").read()
    assert filecmp.cmp(installed / "share" / "bash-completion" / "completions" / "quolan",
                       os.path.join(BUILD, "completion", "quolan"), shallow=False)
    assert filecmp.cmp(installed / "share" / "doc" / "quolan" / "copyright",
                       os.path.join(REPO, "packaging", "copyright"), shallow=False)
    # The example configuration is what the program reads: its profiles are listed.
    example = installed / "share" / "doc" / "quolan" / "examples" / "config"
    assert filecmp.cmp(example, os.path.join(REPO, "packaging", "config.example"), shallow=False)
    xdg = installed / "xdg"
    (xdg / "quolan").mkdir(parents=True)
    (xdg / "quolan" / "config").symlink_to(example)
    out = subprocess.run([str(exe), "--list-ports"], capture_output=True, text=True, timeout=10,
                         env={**os.environ, "QUOLAN_COM1": "loop", "XDG_CONFIG_HOME": str(xdg)})
    assert out.returncode == 0 and out.stderr == ""
    assert "  bench        usb:A50285BI (" in out.stdout and "  scope        usb-path:1-1.4 (" in out.stdout
    out = subprocess.run([str(exe), "--version"], capture_output=True, text=True, timeout=10)
    assert out.returncode == 0 and out.stdout.startswith("quolan ")
    # The logger's service and logrotate file, under the prefix too.
    assert (installed / "lib" / "systemd" / "system" / "quolan-log@.service").is_file()
    assert filecmp.cmp(installed / "etc" / "logrotate.d" / "quolan",
                       os.path.join(REPO, "packaging", "quolan.logrotate"), shallow=False)


def test_the_build_tree_holds_the_help_files_beside_the_binary():
    for name in HELPFILES:
        assert filecmp.cmp(os.path.join(BUILD, "help", name), os.path.join(REPO, "help", name),
                           shallow=False), name


@pytest.mark.parametrize("where", ["installed", "build tree"])
def test_the_help_files_are_found_from_another_directory(tmux, tmp_path, installed, where):
    exe = installed / "bin" / "quolan" if where == "installed" else binary()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    first, last = show_all_help_pages(tmux, exe, elsewhere)
    assert "The Communication Display watches one serial port" in first
    assert "QUOLAN_COM1=cable:NAME" in last
    assert "Any key: back to the display" in last
    assert not any(p.suffix == ".hlp" for p in elsewhere.iterdir())


@pytest.mark.parametrize("name", HELPFILES)
def test_each_help_file_is_in_the_page_format_of_the_viewer(name):
    data = open(os.path.join(REPO, "help", name), "rb").read()
    assert data.endswith(b"\r\n")
    # Every line ends in CR LF; no lone CR or LF, no Ctrl-Z, tab, ESC or NUL.
    lines = data[:-2].split(b"\r\n")
    for i, line in enumerate(lines):
        assert b"\r" not in line and b"\n" not in line, (name, i)
        assert not set(line) & {0x00, 0x09, 0x1A, 0x1B}, (name, i)
        assert len(line) <= 80, (name, i, len(line))
    # Whole pages of 25 rows, each with its number in the heading and the
    # key to press on its last row.
    assert len(lines) % 25 == 0, (name, len(lines))
    pages = len(lines) // 25
    for p in range(pages):
        head = lines[p * 25].decode("cp437")
        assert head.startswith(" QUOLAN") and head.endswith(f"page {p + 1} of {pages}"), head
        assert lines[p * 25 + 24].decode("cp437").lstrip().startswith("Any key:"), (name, p)


def test_the_man_page_renders_without_warnings():
    groff = shutil.which("groff")
    if not groff:
        pytest.skip("groff is not installed")
    r = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", MANPAGE],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    text = subprocess.run([groff, "-man", "-Tutf8", "-P-c", "-P-b", "-P-u", MANPAGE],
                          capture_output=True, text=True, timeout=30).stdout
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS"]:
        assert f"\n{section}\n" in text, section
    for word in ["QUOLAN_COM1", "QUOLAN_COM4", "cable:NAME", "--list-ports", "QUOLAN.DEF", "130"]:
        assert word in text, word
    # Every placeholder filled in (the unit's name has an @ of its own).
    assert not re.search(r"@[A-Z_]+@", text)
    assert "quolan-log@.service" in text


def test_the_man_page_lists_the_rates_of_the_kits_table():
    def rates(form):
        out = subprocess.run([os.path.join(BUILD, "completion", "quolan_rates"), form],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return out.split()

    with open(MANPAGE) as f:
        page = f.read()
    offered = rates("offered")
    assert "150" in offered and "921600" in offered
    assert "baud " + ", ".join(offered) + "; data bits" in page
    low, high = rates("bounds")
    assert f"The line rate, {low} to {high} baud." in page
