"""The files of the source tree, read from the folder itself, for the scripts/check-* checks.

The checks do not ask git which files the tree tracks. As root in a tree another user owns, git
refuses to read the repository ("dubious ownership"), and telling it to trust the tree would let
that user's repository configuration run programs as root; a copy of the tree without its
history (an unpacked archive) has no repository at all, and a machine may have no git. So the
tree is what its folder holds, less what is never part of it: the build trees (build/ and
build-*/ at the top, as .gitignore has it, and any build folder the check is given) and hidden
entries (.git, editors' caches and swap files).
"""
import os


def tree_files(root, skip=()):
    """Paths relative to root, sorted, of every file of the tree; skip: folders (anywhere) left
    out as well, such as a build tree inside it."""
    root = os.path.realpath(root)
    skipped = {os.path.realpath(s) for s in skip}
    files = []
    for folder, subfolders, names in os.walk(root):
        top = folder == root
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith('.') and
            not (top and (d == 'build' or d.startswith('build-'))) and
            os.path.realpath(os.path.join(folder, d)) not in skipped)
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names
                  if not n.startswith('.')]
    return sorted(files)
