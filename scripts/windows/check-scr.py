#!/usr/bin/env python3
"""Checks a built fulmeno.scr (or .exe) before it is shipped.

It must be a 64-bit GUI program that runs on a bare Windows: only system
DLLs imported (no MinGW runtime DLLs), the version record filled in, and
the 32x32 and 48x48 icons in 256 colours, which older screensaver dialogs
and remote sessions show best.

Usage: check-scr.py FILE   (exits non-zero and says why on failure)
"""
import struct
import sys

EXPECTED_VERSION = (0, 9, 1, 1)
EXPECTED_STRINGS = {
    "FileVersion": "0.9",
    "ProductVersion": "0.9",
    "ProductName": "FulmenoScreensaver",
    "FileDescription": "Fulmeno lightning screensaver",
    "OriginalFilename": "fulmeno.scr",
}
STRING_TABLE = "040904E4"
TRANSLATION = (0x0409, 1252)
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

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
SUBSYSTEM_WINDOWS_GUI = 2
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


class BadFile(Exception):
    pass


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise BadFile("not a Windows executable (no MZ header)")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise BadFile("not a PE file (no PE signature)")
        coff = pe + 4
        self.machine = self.u16(coff)
        nsections = self.u16(coff + 2)
        opt_size = self.u16(coff + 16)
        opt = coff + 20
        self.magic = self.u16(opt)
        if self.magic != PE32_PLUS:
            return
        self.subsystem = self.u16(opt + 68)
        ndirs = self.u32(opt + 108)
        self.dirs = [(self.u32(opt + 112 + 8 * i), self.u32(opt + 116 + 8 * i))
                     for i in range(min(ndirs, 16))]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr, rawsize))

    def u16(self, off):
        return self._unpack("<H", off)

    def u32(self, off):
        return self._unpack("<I", off)

    def _unpack(self, fmt, off):
        try:
            return struct.unpack_from(fmt, self.data, off)[0]
        except struct.error:
            raise BadFile("truncated file (offset 0x%x)" % off) from None

    def offset(self, rva):
        for va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    break
                return rawptr + rva - va
        raise BadFile("address 0x%x is in no section" % rva)

    def cstring(self, rva):
        off = self.offset(rva)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("ascii", "replace")

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)

    def imported_dlls(self):
        dlls = []
        rva, size = self.directory(1)
        if rva:
            off = self.offset(rva)
            while True:
                desc = struct.unpack_from("<IIIII", self.data, off)
                if not any(desc):
                    break
                dlls.append(self.cstring(desc[3]))
                off += 20
        # Delay-loaded DLLs must exist just the same.
        rva, size = self.directory(13)
        if rva:
            off = self.offset(rva)
            while True:
                desc = struct.unpack_from("<IIIIIIII", self.data, off)
                if not any(desc):
                    break
                dlls.append(self.cstring(desc[1]))
                off += 32
        return dlls

    def resources(self):
        """Returns {type: {name: bytes}} of the first language of each."""
        rva, size = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                if name & 0x80000000:
                    n = base + (name & 0x7FFFFFFF)
                    length = self.u16(n)
                    name = self.data[n + 2:n + 2 + 2 * length].decode("utf-16-le").upper()
                yield name, target

        result = {}
        for rtype, t in entries(0):
            if not t & 0x80000000:
                continue
            for name, n in entries(t & 0x7FFFFFFF):
                if not n & 0x80000000:
                    continue
                for _lang, leaf in entries(n & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        continue
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    off = self.offset(data_rva)
                    result.setdefault(rtype, {})[name] = self.data[off:off + data_size]
                    break
        return result


def dll_allowed(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_DLL_PREFIXES)


def version_block(data, off):
    """Parses one VS_VERSIONINFO-style node: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, off)
    if length < 6 or off + length > len(data):
        raise BadFile("broken version record")
    end = off + length
    k = off + 6
    key_end = k
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[k:key_end].decode("utf-16-le")
    v = (key_end + 2 + 3) & ~3
    # Text values count their length in UTF-16 units, binary ones in bytes.
    vbytes = value_length * 2 if value_type == 1 else value_length
    value = data[v:v + vbytes]
    if value_type == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    c = (v + vbytes + 3) & ~3
    while c < end:
        child = version_block(data, c)
        children.append(child)
        c = (child[3] + 3) & ~3
    return key, value, children, end


def check_version(rsrc, errors):
    records = rsrc.get(RT_VERSION)
    if not records:
        errors.append("no version record (RT_VERSION)")
        return
    data = next(iter(records.values()))
    key, fixed, children, _ = version_block(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        errors.append("version record has no fixed file info")
        return
    fms, fls, pms, pls = struct.unpack_from("<IIII", fixed, 8)
    want = EXPECTED_VERSION
    for what, ms, ls in (("FILEVERSION", fms, fls), ("PRODUCTVERSION", pms, pls)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != want:
            errors.append("%s is %s, expected %s" % (what, ",".join(map(str, got)),
                                                      ",".join(map(str, want))))
    strings = None
    translations = []
    for ckey, _cvalue, grand, _ in children:
        if ckey == "StringFileInfo":
            for tkey, _tv, items, _ in grand:
                if tkey.upper() == STRING_TABLE:
                    strings = {k: v for k, v, _, _ in items}
        elif ckey == "VarFileInfo":
            for vkey, vvalue, _, _ in grand:
                if vkey == "Translation":
                    translations += [struct.unpack_from("<HH", vvalue, i)
                                     for i in range(0, len(vvalue) - 3, 4)]
    if strings is None:
        errors.append("no string table %s in the version record" % STRING_TABLE)
    else:
        for name, want_value in EXPECTED_STRINGS.items():
            if strings.get(name) != want_value:
                errors.append("version string %s is %r, expected %r"
                              % (name, strings.get(name), want_value))
    if TRANSLATION not in translations:
        errors.append("no Translation 0x%04x, %d in the version record" % TRANSLATION)


def check_icons(rsrc, errors):
    groups = rsrc.get(RT_GROUP_ICON)
    if not groups:
        errors.append("no icon group (RT_GROUP_ICON)")
        return
    icons = rsrc.get(RT_ICON, {})
    found = set()
    for gname, g in groups.items():
        reserved, kind, count = struct.unpack_from("<HHH", g)
        if kind != 1 or len(g) < 6 + 14 * count:
            errors.append("icon group %s is broken" % gname)
            continue
        for i in range(count):
            w, h, _colors, _r, _planes, bits, _size, icon_id = \
                struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i)
            w, h = w or 256, h or 256
            if (w, h) not in [(s, s) for s in ICON_SIZES]:
                continue
            where = "icon %dx%d in group %s" % (w, h, gname)
            if bits != 8:
                errors.append("%s: group entry says %d bits per pixel, expected 8" % (where, bits))
                continue
            image = icons.get(icon_id)
            if image is None:
                errors.append("%s: RT_ICON %d missing" % (where, icon_id))
                continue
            if image[:8] == b"\x89PNG\r\n\x1a\n" or len(image) < 40 or struct.unpack_from("<I", image)[0] != 40:
                errors.append("%s: image is not a BITMAPINFOHEADER bitmap" % where)
                continue
            bw, bh, _planes, bbits = struct.unpack_from("<iiHH", image, 4)
            if (bw, bh) != (w, 2 * h):
                errors.append("%s: bitmap is %dx%d" % (where, bw, bh // 2))
            elif bbits != 8:
                errors.append("%s: bitmap has %d bits per pixel, expected 8" % (where, bbits))
            else:
                found.add(w)
    for s in ICON_SIZES:
        if s not in found:
            errors.append("no usable 256-colour %dx%d icon" % (s, s))


def check(path):
    with open(path, "rb") as f:
        pe = PE(f.read())
    errors = []
    if pe.machine != IMAGE_FILE_MACHINE_AMD64 or pe.magic != PE32_PLUS:
        errors.append("not a 64-bit PE32+ x86-64 program (machine 0x%x, magic 0x%x)"
                      % (pe.machine, pe.magic))
        return errors
    if pe.subsystem != SUBSYSTEM_WINDOWS_GUI:
        errors.append("subsystem is %d, expected %d (Windows GUI)"
                      % (pe.subsystem, SUBSYSTEM_WINDOWS_GUI))
    for dll in pe.imported_dlls():
        if not dll_allowed(dll):
            errors.append("imports %s, which is not a system DLL (link with -static?)" % dll)
    rsrc = pe.resources()
    check_version(rsrc, errors)
    check_icons(rsrc, errors)
    return errors


def main(argv):
    if len(argv) != 2:
        print("usage: check-scr.py FILE.scr", file=sys.stderr)
        return 2
    path = argv[1]
    try:
        errors = check(path)
    except (OSError, BadFile, ValueError, struct.error) as e:
        errors = [str(e) or type(e).__name__]
    if errors:
        for e in errors:
            print("check-scr: %s: %s" % (path, e), file=sys.stderr)
        return 1
    print("check-scr: %s: ok" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
