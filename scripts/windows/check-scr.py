#!/usr/bin/python3
"""Checks a built fulmeno.scr (or .exe) before it is shipped.

It must be a 64-bit GUI program that runs on a bare Windows: only system
DLLs imported (no MinGW runtime DLLs), the version record filled in, the
32x32 and 48x48 icons in 256 colours, which older screensaver dialogs and
remote sessions show best, and stripped of symbols and debugging sections.

With --setup the file is the setup program fulmeno-setup.exe instead: the
same checks with its own description and file name (NSIS writes the strings
as Unicode), and a manifest that runs it without administrator rights.

Usage: check-scr.py [--setup] FILE   (exits non-zero and says why on failure)
Needs Debian's python3-pefile.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

EXPECTED_VERSION = (0, 9, 1, 1)
COMMON_STRINGS = {
    "FileVersion": "0.9",
    "ProductVersion": "0.9",
    "ProductName": "FulmenoScreensaver",
}
# What differs between the screensaver and its setup program: the strings,
# their table (language and code page) and the translation naming it.
KINDS = {
    "scr": {
        "strings": dict(COMMON_STRINGS, FileDescription="Fulmeno lightning screensaver",
                        OriginalFilename="fulmeno.scr"),
        "string_table": "040904E4",
        "translation": (0x0409, 1252),
        "manifest_level": None,
    },
    "setup": {
        "strings": dict(COMMON_STRINGS, FileDescription="Fulmeno lightning screensaver setup",
                        OriginalFilename="fulmeno-setup.exe"),
        "string_table": "040904B0",
        "translation": (0x0409, 1200),
        # Without it Windows guesses from the name that setup needs an
        # administrator, and a normal user could not install.
        "manifest_level": "asInvoker",
    },
}
ICON_SIZES = (32, 48)

# DLLs present on every Windows install; anything else would have to ship
# next to the .scr, which a screensaver in System32 cannot rely on.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll", "ole32.dll",
    "oleaut32.dll", "dinput.dll", "dinput8.dll", "ddraw.dll", "winmm.dll",
    "dsound.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll",
    "comctl32.dll", "shlwapi.dll", "ucrtbase.dll", "version.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-crt-", "api-ms-win-core-")

VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
BITMAPINFOHEADER_SIZE = 40
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def dll_allowed(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_DLL_PREFIXES)


def section_names(pe):
    # Long names (as in .debug_info) live in the string table: "/offset".
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
            start = table + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)].decode("ascii", "replace")
        names.append(name)
    return names


def imported_dlls(pe):
    # Delay-loaded DLLs must exist just the same.
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    return [entry.dll.decode("ascii", "replace") for entry in entries]


def resources(pe):
    """Returns {type: {name: bytes}} with the first language of each."""
    result = {}
    for rtype in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if not hasattr(rtype, "directory"):
            continue
        for named in rtype.directory.entries:
            if not hasattr(named, "directory") or not named.directory.entries:
                continue
            leaf = named.directory.entries[0].data.struct
            key = str(named.name).upper() if named.name is not None else named.id
            result.setdefault(rtype.id, {})[key] = pe.get_data(leaf.OffsetToData, leaf.Size)
    return result


def check_version(pe, kind, errors):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        errors.append("no version record with fixed file info (RT_VERSION)")
        return
    fixed = fixed[0]
    if fixed.Signature != VS_FIXEDFILEINFO_SIGNATURE:
        errors.append("version record has no fixed file info")
        return
    for what, ms, ls in (("FILEVERSION", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("PRODUCTVERSION", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != EXPECTED_VERSION:
            errors.append("%s is %s, expected %s" % (what, ",".join(map(str, got)),
                                                      ",".join(map(str, EXPECTED_VERSION))))
    strings = None
    translations = []
    for info in [i for group in getattr(pe, "FileInfo", []) for i in group]:
        key = info.Key.decode("ascii", "replace") if isinstance(info.Key, bytes) else info.Key
        if key == "StringFileInfo":
            for table in info.StringTable:
                if table.LangID.decode("ascii", "replace").upper() == kind["string_table"]:
                    strings = {k.decode("utf-8", "replace"): v.decode("utf-8", "replace")
                               for k, v in table.entries.items()}
        elif key == "VarFileInfo":
            for var in info.Var:
                value = var.entry.get(b"Translation")
                if value:
                    language, codepage = (int(word, 16) for word in value.split())
                    translations.append((language, codepage))
    if strings is None:
        errors.append("no string table %s in the version record" % kind["string_table"])
    else:
        for name, want_value in kind["strings"].items():
            if strings.get(name) != want_value:
                errors.append("version string %s is %r, expected %r"
                              % (name, strings.get(name), want_value))
    if kind["translation"] not in translations:
        errors.append("no Translation 0x%04x, %d in the version record" % kind["translation"])


def check_manifest(rsrc, level, errors):
    manifests = list(rsrc.get(RT_MANIFEST, {}).values())
    if not manifests:
        errors.append("no manifest (RT_MANIFEST)")
        return
    try:
        root = ElementTree.fromstring(manifests[0])
    except ElementTree.ParseError as e:
        errors.append("the manifest is not XML: %s" % e)
        return
    # The element sits in a namespace of its own: match the local name.
    levels = [element.get("level") for element in root.iter()
              if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel"]
    if not levels:
        errors.append("the manifest requests no execution level")
    elif levels != [level]:
        errors.append("the manifest requests level %s, expected %r" % (", ".join(map(repr, levels)), level))


def check_icon_image(image, size, where, errors):
    """True when the RT_ICON data is a 256-colour bitmap of the given size."""
    if (image[:8] == PNG_SIGNATURE or len(image) < BITMAPINFOHEADER_SIZE
            or struct.unpack_from("<I", image)[0] != BITMAPINFOHEADER_SIZE):
        errors.append("%s: image is not a BITMAPINFOHEADER bitmap" % where)
        return False
    width, height, _planes, bits = struct.unpack_from("<iiHH", image, 4)
    # An icon bitmap holds the colour image and the mask: twice as high.
    if (width, height) != (size, 2 * size):
        errors.append("%s: bitmap is %dx%d" % (where, width, height // 2))
        return False
    if bits != 8:
        errors.append("%s: bitmap has %d bits per pixel, expected 8" % (where, bits))
        return False
    return True


def check_icons(rsrc, errors):
    groups = rsrc.get(RT_GROUP_ICON)
    if not groups:
        errors.append("no icon group (RT_GROUP_ICON)")
        return
    icons = rsrc.get(RT_ICON, {})
    found = set()
    for gname, group in groups.items():
        # GRPICONDIR: reserved, type (1 = icon), count, then 14-byte entries.
        _reserved, kind, count = struct.unpack_from("<HHH", group)
        if kind != 1 or len(group) < 6 + 14 * count:
            errors.append("icon group %s is broken" % gname)
            continue
        for i in range(count):
            w, h, _colors, _r, _planes, bits, _size, icon_id = \
                struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            w, h = w or 256, h or 256
            if w != h or w not in ICON_SIZES:
                continue
            where = "icon %dx%d in group %s" % (w, h, gname)
            if bits != 8:
                errors.append("%s: group entry says %d bits per pixel, expected 8" % (where, bits))
                continue
            image = icons.get(icon_id)
            if image is None:
                errors.append("%s: RT_ICON %d missing" % (where, icon_id))
                continue
            if check_icon_image(image, w, where, errors):
                found.add(w)
    for s in ICON_SIZES:
        if s not in found:
            errors.append("no usable 256-colour %dx%d icon" % (s, s))


def check(path, kind):
    pe = pefile.PE(path)
    errors = []
    if (pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
            or pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS):
        errors.append("not a 64-bit PE32+ x86-64 program (machine 0x%x, magic 0x%x)"
                      % (pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic))
        return errors
    gui = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    if pe.OPTIONAL_HEADER.Subsystem != gui:
        errors.append("subsystem is %d, expected %d (Windows GUI)" % (pe.OPTIONAL_HEADER.Subsystem, gui))
    for dll in imported_dlls(pe):
        if not dll_allowed(dll):
            errors.append("imports %s, which is not a system DLL (link with -static?)" % dll)
    if pe.FILE_HEADER.PointerToSymbolTable or pe.FILE_HEADER.NumberOfSymbols:
        errors.append("has a symbol table: not stripped")
    debug_sections = [name for name in section_names(pe) if name.startswith(".debug")]
    if debug_sections:
        errors.append("has debugging sections (%s): not stripped" % ", ".join(debug_sections))
    check_version(pe, kind, errors)
    rsrc = resources(pe)
    check_icons(rsrc, errors)
    if kind["manifest_level"]:
        check_manifest(rsrc, kind["manifest_level"], errors)
    return errors


def main(argv):
    args = argv[1:]
    kind = KINDS["scr"]
    if args[:1] == ["--setup"]:
        kind = KINDS["setup"]
        args = args[1:]
    if len(args) != 1:
        print("usage: check-scr.py [--setup] FILE", file=sys.stderr)
        return 2
    path = args[0]
    try:
        errors = check(path, kind)
    except (OSError, pefile.PEFormatError, ValueError, struct.error) as e:
        errors = [str(e) or type(e).__name__]
    if errors:
        for e in errors:
            print("check-scr: %s: %s" % (path, e), file=sys.stderr)
        return 1
    print("check-scr: %s: ok" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
