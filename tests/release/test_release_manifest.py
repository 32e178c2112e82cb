"""The release folder that scripts/release-manifest.py writes: one SPDX 2.3
document per artifact, valid and true to the program inside it, and a
SHA256SUMS that sha256sum -c accepts. A tampered document or checksum file
is caught.

    /usr/bin/python3 -m pytest tests/release --release-dir build-dist
"""

import copy
import json
import shutil
import subprocess

import pytest

from manifest_check import SBOM_SUFFIX, SUMS, artifacts, check_artifact, check_document, check_sums


@pytest.fixture(scope="session")
def release_dir(request):
    return request.config.release_dir


def document(artifact):
    return json.loads(artifact.with_name(artifact.name + SBOM_SUFFIX).read_text())


def pytest_generate_tests(metafunc):
    if "artifact" in metafunc.fixturenames:
        found = artifacts(metafunc.config.release_dir)
        metafunc.parametrize("artifact", found, ids=[a.name for a in found])


def test_every_artifact_has_one_document(release_dir):
    found = artifacts(release_dir)
    assert found, f"{release_dir} holds no artifact"
    documents = sorted(p.name for p in release_dir.glob("*" + SBOM_SUFFIX))
    assert documents == sorted(a.name + SBOM_SUFFIX for a in found)


def test_document_is_valid_spdx(artifact):
    assert check_document(document(artifact)) == []


def test_document_matches_the_artifact(artifact):
    assert check_artifact(document(artifact), artifact) == []


def test_document_namespaces_differ(release_dir):
    namespaces = [document(a)["documentNamespace"] for a in artifacts(release_dir)]
    assert len(set(namespaces)) == len(namespaces)


def test_sums_hold(release_dir):
    assert check_sums(release_dir) == []
    checked = subprocess.run(["sha256sum", "--strict", "-c", SUMS], cwd=release_dir, capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def package(doc, name):
    return next(p for p in doc["packages"] if p["name"] == name and p.get("primaryPackagePurpose") != "SOURCE")


def described(doc):
    target = next(r["relatedSpdxElement"] for r in doc["relationships"] if r["relationshipType"] == "DESCRIBES")
    return next(p for p in doc["packages"] if p["SPDXID"] == target)


def set_field(name, field, value):
    def change(doc):
        package(doc, name)[field] = value
    return change


def bump_version(name):
    def change(doc):
        entry = package(doc, name)
        parts = entry["versionInfo"].split(".")
        parts[-1] = str(int(parts[-1].split("-")[0]) + 1)
        entry["versionInfo"] = ".".join(parts)
    return change


def wrong_checksum(doc):
    entry = described(doc)["checksums"][0]
    entry["checksumValue"] = ("0" if entry["checksumValue"][0] != "0" else "1") + entry["checksumValue"][1:]


def dangling_relationship(doc):
    doc["relationships"][-1]["relatedSpdxElement"] = "SPDXRef-Missing"


def duplicate_id(doc):
    doc["packages"].append(copy.deepcopy(doc["packages"][-1]))


def second_describes(doc):
    doc["relationships"].append(dict(doc["relationships"][0], relatedSpdxElement=doc["packages"][1]["SPDXID"]))


def drop_c_library(doc):
    libc = next(p["SPDXID"] for p in doc["packages"] if p["name"].startswith("libc6-dev"))
    doc["relationships"] = [r for r in doc["relationships"] if r["relatedSpdxElement"] != libc]
    doc["packages"] = [p for p in doc["packages"] if p["SPDXID"] != libc]


def drop_dependency(doc):
    relationships = doc["relationships"]
    del relationships[next(i for i, r in enumerate(relationships) if r["relationshipType"] == "DEPENDS_ON")]


# A fault planted in a copy of a true document, the artifacts it applies to
# (by file name ending) and the words of the problem that must be reported.
TAMPERED = [
    ("openssl version", (".tar.gz", ".zip"), bump_version("openssl"), "openssl"),
    ("nghttp2 version", (".tar.gz", ".zip"), bump_version("nghttp2"), "nghttp2"),
    ("tarnwick version", (".tar.gz", ".deb"), bump_version("tarnwick"), "tarnwick"),
    ("zlib version", (".tar.gz",), bump_version("zlib"), "zlib"),
    ("artifact checksum", (".tar.gz", ".zip", ".deb"), wrong_checksum, "SHA-256"),
    ("licence not an SPDX id", (".tar.gz",), set_field("curl", "licenseDeclared", "curl-license"), "licenseDeclared"),
    ("licence expression cut short", (".tar.gz",), set_field("zlib", "licenseConcluded", "Zlib AND"),
     "licenseConcluded"),
    ("bad SPDXID", (".zip",), set_field("zlib", "SPDXID", "SPDXRef-z_lib"), "SPDXID"),
    ("duplicate SPDXID", (".tar.gz", ".deb"), duplicate_id, "more than once"),
    ("relationship to nothing", (".tar.gz", ".deb"), dangling_relationship, "no element"),
    ("two described", (".tar.gz",), second_describes, "DESCRIBES 2"),
    ("Depends entry missing", (".deb",), drop_dependency, "Depends entry"),
    ("static C library not listed", (".tar.gz",), drop_c_library, "no C library linked in"),
    ("dependency too old", (".deb",), set_field("libc6", "versionInfo", "2.0-1"), "does not satisfy"),
]


@pytest.mark.parametrize("planted, endings, change, words", TAMPERED, ids=[t[0] for t in TAMPERED])
def test_tampered_document_is_caught(release_dir, planted, endings, change, words):
    targets = [a for a in artifacts(release_dir) if a.name.endswith(endings)]
    if not targets:
        pytest.skip(f"no artifact ending in {endings} in {release_dir}")
    for artifact in targets:
        doc = document(artifact)
        assert check_document(doc) + check_artifact(doc, artifact) == [], artifact.name
        change(doc)
        problems = check_document(doc) + check_artifact(doc, artifact)
        assert any(words in p for p in problems), f"{artifact.name}, {planted}: {problems}"


@pytest.mark.parametrize("planted", ["wrong checksum", "artifact missing from the list"])
def test_tampered_sums_are_caught(release_dir, tmp_path, planted):
    copied = tmp_path / "dist"
    shutil.copytree(release_dir, copied, copy_function=shutil.copy)
    lines = (copied / SUMS).read_text().splitlines(keepends=True)
    if planted == "wrong checksum":
        lines[0] = ("0" if lines[0][0] != "0" else "1") + lines[0][1:]
    else:
        lines = lines[1:]
    (copied / SUMS).write_text("".join(lines))
    if planted == "wrong checksum":
        checked = subprocess.run(["sha256sum", "-c", SUMS], cwd=copied, capture_output=True, text=True)
        assert checked.returncode != 0, "sha256sum -c accepted a wrong checksum"
    assert check_sums(copied) != []
