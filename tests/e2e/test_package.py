"""The Debian package that `bash scripts/package` builds from the tree (in
scratch build and output directories): its files, its control fields, the
compressed documents, the stripped binary, lintian's verdict, and the
program unpacked into a scratch root with `dpkg -x`, which starts from any
directory, shows its help and has a man page that renders.
This one builds the whole program again: it takes a while."""
import gzip
import os
import re
import shutil
import subprocess

import pytest

from conftest import HELPFILES, REPO, show_all_help_pages

# One worker builds the package once for every test of this file.
pytestmark = pytest.mark.xdist_group("package")

FILES = {
    "usr/bin/quolan",
    *(f"usr/share/quolan/{h}" for h in HELPFILES),
    "usr/share/man/man1/quolan.1.gz",
    "usr/share/bash-completion/completions/quolan",
    "usr/share/doc/quolan/copyright",
    "usr/share/doc/quolan/changelog.gz",
    "usr/lib/systemd/system/quolan-log@.service",
    "etc/logrotate.d/quolan",
    "usr/share/doc/quolan/examples/config",
}


def project_version():
    text = open(os.path.join(REPO, "CMakeLists.txt")).read()
    return re.search(r"project\(quolan VERSION ([0-9.]+)", text).group(1)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    for tool in ("dpkg-deb", "lintian"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is missing (scripts/test installs it)")
    scratch = tmp_path_factory.mktemp("package")
    env = dict(os.environ, QUOLAN_DIST=str(scratch / "dist"), QUOLAN_PACKAGE_BUILD=str(scratch / "build"))
    r = subprocess.run(["bash", os.path.join(REPO, "scripts", "package")], capture_output=True, text=True,
                       env=env, timeout=1200)
    assert r.returncode == 0, r.stdout + r.stderr
    debs = list((scratch / "dist").glob("quolan_*.deb"))
    assert len(debs) == 1 and r.stdout.strip().endswith(debs[0].name), (debs, r.stdout)
    return debs[0]


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    """The package unpacked as dpkg would put it on a machine."""
    where = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(where)], check=True, timeout=60)
    return where


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True, timeout=30).stdout.rstrip("\n")


def test_the_package_holds_the_program_help_man_page_completion_and_documents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True,
                             timeout=30).stdout
    files = set()
    for line in listing.splitlines():
        mode, owner, *_, path = line.split()
        assert owner == "root/root", line
        if not mode.startswith("d"):
            files.add(path.removeprefix("./"))
            assert mode == ("-rwxr-xr-x" if path.endswith("/bin/quolan") else "-rw-r--r--"), line
        else:
            assert mode == "drwxr-xr-x", line
    assert files == FILES


def test_the_logrotate_file_is_a_conffile_and_the_unit_starts_the_installed_program(deb, root):
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(deb)], capture_output=True, check=True,
                             timeout=30).stdout
    listed = subprocess.run(["tar", "-xO", "./conffiles"], input=control, capture_output=True,
                            check=True, timeout=30).stdout.decode()
    assert listed == "/etc/logrotate.d/quolan\n"
    unit = (root / "usr/lib/systemd/system/quolan-log@.service").read_text()
    assert "\nExecStart=/usr/bin/quolan --headless -p /%I -L /var/log/quolan/%i.log " in unit
    assert "/var/log/quolan/*.log" in (root / "etc/logrotate.d/quolan").read_text()


def test_the_control_fields(deb):
    assert field(deb, "Package") == "quolan"
    assert field(deb, "Version") == project_version()
    assert field(deb, "Section") == "comm"
    summary, *extended = field(deb, "Description").split("\n")
    assert summary and not summary.lower().startswith("quolan")
    assert len([l for l in extended if l.strip(" .")]) >= 3
    # From the binary (dpkg-shlibdeps), with versions.
    depends = field(deb, "Depends")
    for lib in ("libc6 (>=", "libncursesw6", "libstdc++6", "libinih1"):
        assert lib in depends, depends


def test_the_documents_are_compressed_as_debian_wants_and_carry_the_version(root):
    version = project_version()
    for doc in ("usr/share/man/man1/quolan.1.gz", "usr/share/doc/quolan/changelog.gz"):
        raw = (root / doc).read_bytes()
        # gzip -9n: no name, no time stamp, the highest level.
        assert raw[:3] == b"\x1f\x8b\x08" and not raw[3] & 0x08 and raw[4:8] == b"\0\0\0\0" and raw[8] == 2, doc
    changelog = gzip.decompress((root / "usr/share/doc/quolan/changelog.gz").read_bytes()).decode()
    assert changelog.startswith(f"quolan ({version}) unstable; urgency=medium\n")
    assert re.search(r"\n -- .+ <.+@.+>  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\n$", changelog)
    man = gzip.decompress((root / "usr/share/man/man1/quolan.1.gz").read_bytes()).decode()
    assert f'"quolan {version}"' in man.split("\n")[0] and "/usr/share/quolan" in man
    copyright = (root / "usr/share/doc/quolan/copyright").read_text()
    assert copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    completion = (root / "usr/share/bash-completion/completions/quolan").read_text()
    assert "@" not in completion.split("\n_quolan_lines")[0] and " 115200 " in completion


def test_the_binary_is_stripped_and_says_the_version(root):
    sections = subprocess.run(["readelf", "-S", "-W", str(root / "usr/bin/quolan")], capture_output=True,
                              text=True, check=True, timeout=30).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections
    out = subprocess.run([str(root / "usr/bin/quolan"), "--version"], capture_output=True, text=True,
                         timeout=10)
    assert out.returncode == 0 and out.stdout == f"quolan {project_version()}\n"


def test_lintian_finds_no_error(deb):
    r = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)], capture_output=True, text=True,
                       timeout=300)
    tags = [l for l in r.stdout.splitlines() if re.match(r"[EWIPX]: ", l)]
    assert not [t for t in tags if t.startswith("E: ")], r.stdout
    # What a package made without care gets: none of it here.
    for tag in ("unstripped-binary-or-object", "no-copyright-file", "debian-changelog-file-missing",
                "extended-description-is-empty", "description-starts-with-package-name",
                "manpage-not-compressed", "wrong-section-according-to-package-name"):
        assert tag not in r.stdout, r.stdout


def test_the_unpacked_program_finds_its_help_from_any_directory(tmux, root, tmp_path):
    first, last = show_all_help_pages(tmux, root / "usr/bin/quolan", tmp_path)
    assert "The Communication Display watches one serial port" in first
    assert "Any key: back to the display" in last


def test_the_man_page_opens(root):
    if not shutil.which("man"):
        pytest.skip("man is not installed")
    r = subprocess.run(["man", "-l", "-P", "cat", str(root / "usr/share/man/man1/quolan.1.gz")],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"))
    assert r.returncode == 0, r.stderr
    assert "QUOLAN_COM1" in r.stdout and "EXIT STATUS" in r.stdout
