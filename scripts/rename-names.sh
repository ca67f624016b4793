#!/usr/bin/env bash
# Renames every name that scripts/check-names.sh reports to the name clang-tidy suggests,
# across src/ tests/ bench/ fuzz/ tools/. Not part of CI: run once over a tree, then build,
# test and check it.
#
#   scripts/rename-names.sh [--dry-run]
#
# Why clang-tidy's own edits and not a word-boundary sed: the same spelling names different
# things (the stats() accessors beside a record field `stats`, ByteReader::skip beside a
# local `skip`, a test's Box() helper beside a struct Box), and a library's names share
# spellings with ours (std::filesystem::path, nlohmann::json). clang-tidy resolves each
# reference to its declaration, so its edits touch exactly the references of the entity
# being renamed, in every file of the compile database, and none of the other uses.
#
# What it cannot see is checked here before anything is written:
# - a spelling left in code that clang-tidy did not attribute to the renamed entity (a call
#   through a template parameter, a macro body): listed; the build shows whether it mattered;
# - a new name that already exists in the same scope (a stats() beside a Stats()):
#   refused unless kOverrides below gives the entity a name of its own, because two members
#   that differ only in case would silently become overloads of each other.
# Comments and docs/ follow for spellings that can only be identifiers (mixedCase), never
# inside string literals, whose text is output.
set -euo pipefail
cd "$(dirname "$0")/.."

dry=
[[ ${1:-} == --dry-run ]] && dry=1

fixes=$(mktemp)
trap 'rm -f "$fixes"' EXIT
if [[ -s ${QUORVEL_NAMES_FIXES:-} ]]; then
  # clang-tidy's edits kept from an earlier run over this same tree (a dry run, say).
  cp "$QUORVEL_NAMES_FIXES" "$fixes"
else
  rc=0
  scripts/check-names.sh --export-fixes "$fixes" >/dev/null || rc=$?
  if ((rc == 0)); then
    echo "rename-names: nothing to rename"
    exit 0
  fi
  # 2: some file did not compile for clang-tidy, so its references would be missed.
  ((rc == 1)) || exit "$rc"
fi
[[ -s $fixes ]] || { echo "rename-names: clang-tidy exported no edits" >&2; exit 1; }
[[ -z ${QUORVEL_NAMES_FIXES:-} ]] || cp "$fixes" "$QUORVEL_NAMES_FIXES"

# Every declaration's qualified name in every translation unit, to find the renames whose new
# name is already taken in the same scope.
build=${QUORVEL_NAMES_BUILD:-build-names}
inventory=$(mktemp -d)
trap 'rm -rf "$fixes" "$inventory"' EXIT
python3 -c 'import json,sys; print("\n".join(c["file"] for c in json.load(open(sys.argv[1]))))' \
  "$build/compile_commands.json" |
  xargs -P"$(nproc)" -I{} sh -c 'clang-check-14 -p "$1" -ast-list --extra-arg-before="-I$PWD/fuzz/compat" \
    --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option "$2" 2>/dev/null |
    grep -v "^std::\|^__" >"$3/$(printf %s "$2" | md5sum | cut -c1-16)"' _ "$build" {} "$inventory"

python3 - "$fixes" "$PWD" "$dry" "$inventory" <<'PY'
import collections, os, re, subprocess, sys
import yaml

fixes_path, root, dry, inventory = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4]

# Entities whose suggested name is already taken: a member beside it, or a type it would
# hide inside its class ("changes meaning of"). Keyed by the old spelling and the kind in
# clang-tidy's message, optionally with the file that declares it.
kOverrides = {
    # The copier's methods are named for the records they copy, which they would hide.
    ("text", "public method", "src/hls/lowlatency.cpp"): "CopyText",
    ("key", "public method", "src/hls/lowlatency.cpp"): "CopyKey",
    ("map", "public method", "src/hls/lowlatency.cpp"): "CopyMap",
    ("segment", "public method", "src/hls/lowlatency.cpp"): "CopySegment",
    # Playback::state() returns a State.
    ("state", "public method", "src/play/playback.hpp"): "CurrentState",
    # Stats() would read as the finished statistics; these are the statistics as they
    # stand, which Session calls current().
    ("stats", "public method"): "Current",
    # Driver::exitCondition(): ExitCondition() would hide the type of that name in Driver.
    ("exitCondition", "public method"): "Condition",
}

# Names the scope check flags that are not renamed: its inventory has no kinds, so a field or
# a type spelled like a renamed function looks like that function. Reviewed by hand.
kNotRenamed = {
    "analyze::Protection::kind",  # a field; core::Error::kind() is the renamed one
    "play::AbrRule::kind",  # a field, as above
    "origin::(anonymous namespace)::Box",  # a struct; tests' Box() helpers are renamed
}
kLibraries = {"benchmark", "testing", "CLI", "prometheus", "httplib", "fmt", "nlohmann", "detail"}
kDirs = ("src", "tests", "bench", "fuzz", "tools")
kExts = (".cpp", ".hpp", ".h", ".cc")


def keepAcronyms(old, suggested):
    # clang-tidy writes resolveURL as ResolveUrl; the code writes acronyms whole (HLSStats,
    # URLEncode), so only the first letter changes when that is all the style asks.
    if suggested.lower() == old.lower() and "_" not in old and suggested[0].isupper():
        return old[0].upper() + old[1:]
    return suggested


def sources():
    for d in kDirs:
        for dirpath, _, names in os.walk(os.path.join(root, d)):
            if "/fuzz/compat" in dirpath:
                continue
            for n in sorted(names):
                if n.endswith(kExts):
                    yield os.path.join(dirpath, n)


kWordChars = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
ident = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
raw_open = re.compile(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(')


def scan(text):
    """Yields (kind, start, end) spans: kind is code, comment or string."""
    i, n, code_start = 0, len(text), 0
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c in "\"'" or (c in "uULR" and raw_open.match(text, i)):
            m = raw_open.match(text, i)
            if m:
                end = text.find(")" + m.group(1) + '"', m.end())
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            yield "code", code_start, i
            yield "string", i, j
            code_start = i = j
            continue
        elif c in kWordChars:
            # Identifiers and numbers whole, so 1'000 is not read as a character literal.
            j = i + 1
            while j < n and (text[j] in kWordChars or text[j] in "'." and c.isdigit()):
                j += 1
            i = j
            continue
        else:
            i += 1
            continue
        yield "code", code_start, i
        yield "comment", i, j
        code_start = i = j
    yield "code", code_start, n


data = yaml.load(open(fixes_path), Loader=yaml.CSafeLoader)["Diagnostics"]
edits = collections.defaultdict(dict)  # file -> offset -> (length, new)
target = {}  # (old, kind, declaring file) -> new
seen_in = collections.defaultdict(set)  # (old, kind, file) -> files with its references
problems = []
for d in data:
    if d["DiagnosticName"] != "readability-identifier-naming":
        continue
    msg = d["DiagnosticMessage"]
    m = re.match(r"invalid case style for (.+) '(.+)'$", msg["Message"])
    kind, old = m.group(1), m.group(2)
    if not msg["Replacements"]:
        problems.append(f"{msg['FilePath']}: {kind} '{old}': clang-tidy offers no rename")
        continue
    for r in msg["Replacements"]:
        decl = os.path.relpath(os.path.realpath(msg["FilePath"]), root)
        new = kOverrides.get((old, kind, decl), kOverrides.get((old, kind), keepAcronyms(old, r["ReplacementText"])))
        prev = target.setdefault((old, kind, decl), new)
        if prev != new:
            problems.append(f"{kind} '{old}' would become both {prev} and {new}")
        path = os.path.realpath(r["FilePath"])
        edits[path][r["Offset"]] = (r["Length"], new)
        seen_in[(old, kind, decl)].add(path)

olds = {old for old, _, _ in target}
news = collections.defaultdict(set)
for (old, _, _), new in target.items():
    news[new].add(old)

# Every code token, before any edit, to find taken names and unattributed references.
# latin-1 keeps one character per byte, so offsets are clang-tidy's byte offsets.
texts = {os.path.realpath(p): open(p, encoding="latin-1").read() for p in sources()}
tokens = collections.defaultdict(list)  # spelling -> [(path, byte offset)]
for p, text in texts.items():
    for kind, a, b in scan(text):
        if kind != "code":
            continue
        for m in ident.finditer(text, a, b):
            w = m.group(0)
            if w in olds or w in news:
                tokens[w].append((p, m.start()))

# A taken name matters in the scope of the entity: a stats() renamed Stats() beside a
# Stats() of the same class would silently overload it. Scopes are read per translation
# unit, since two tests' anonymous namespaces are not one scope.
renamed = collections.defaultdict(set)  # old -> new names
for (old, _, _), new in target.items():
    renamed[old].add(new)
clashes = set()
for name in os.listdir(inventory):
    names = set(open(os.path.join(inventory, name), encoding="latin-1").read().split("\n"))
    for q in names:
        scope, _, last = q.rpartition("::")
        # An unqualified name is a local or a parameter; libraries' scopes are not renamed.
        if not scope or scope.split("::")[0] in kLibraries:
            continue
        for new in renamed.get(last, ()):
            taken = f"{scope}::{new}" if scope else new
            if taken in names and new not in olds and q not in kNotRenamed:
                clashes.add((q, new))
for q, new in sorted(clashes):
    problems.append(f"'{q}' -> '{new}': that name is taken in the same scope; "
                    "give it its own name in kOverrides")

unattributed = []
for old in sorted(olds):
    for p, off in tokens.get(old, []):
        if off not in edits.get(p, {}):
            unattributed.append((p, off, old))

if problems:
    print("\n".join(problems), file=sys.stderr)
    print(f"rename-names: {len(problems)} problems, nothing written", file=sys.stderr)
    sys.exit(1)


def line_of(path, off):
    return texts[path][:off].count("\n") + 1


by_spelling = collections.Counter(old for _, _, old in unattributed)
for p, off, old in unattributed:
    # Only identifier-shaped spellings: `url` or `text` is mostly other things' names.
    if re.search(r"[a-z][A-Z]|^[A-Z][a-z0-9]+[A-Z]", old):
        print(f"not attributed by clang-tidy, left as is: {os.path.relpath(p, root)}:"
              f"{line_of(p, off)}: {old}")

# Comments and docs follow only spellings that can only be identifiers (mixedCase) and that
# no code uses for anything but the renamed entities.
word = {}
for old, news_of in renamed.items():
    if re.search(r"[a-z][A-Z]", old) and len(news_of) == 1 and not by_spelling[old]:
        word[old] = next(iter(news_of))
word_re = re.compile(r"\b(" + "|".join(map(re.escape, sorted(word, key=len, reverse=True))) + r")\b") \
    if word else None

changed = []
for p, text in texts.items():
    out = text
    for off, (length, new) in sorted(edits.get(p, {}).items(), reverse=True):
        out = out[:off] + new + out[off + length:]
    if word_re:
        parts = []
        for kind, a, b in scan(out):
            seg = out[a:b]
            if kind == "comment":
                seg = word_re.sub(lambda m: word[m.group(1)], seg)
            parts.append(seg)
        out = "".join(parts)
    if out != text:
        changed.append(p)
        if not dry:
            open(p, "w", encoding="latin-1").write(out)

docs = []
for dirpath, _, names in os.walk(root):
    if any(s in dirpath for s in ("/.git", "/build")):
        continue
    for n in names:
        if n.endswith(".md") and word_re:
            p = os.path.join(dirpath, n)
            text = open(p, encoding="utf-8").read()
            out = re.sub(r"`[^`\n]+`", lambda m: word_re.sub(lambda w: word[w.group(1)], m.group(0)), text)
            if out != text:
                docs.append(p)
                if not dry:
                    open(p, "w", encoding="utf-8").write(out)

if not dry and changed:
    subprocess.run(["clang-format", "-i", *changed], check=True)
print(f"rename-names: {len(target)} names, {sum(len(e) for e in edits.values())} edits, "
      f"{len(changed)} sources and {len(docs)} documents {'would change' if dry else 'changed'}, "
      f"{len(unattributed)} references not attributed")
PY
