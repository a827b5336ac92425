"""The executable as shipped, read from its headers: self-contained, built for its target, hardened.

Usage: executable_headers_test.py [--system NAME] --target TRIPLE --objdump OBJDUMP [--compiler ID]
                                  [unittest options] EXECUTABLE
TRIPLE names the target (x86_64-linux-gnu, aarch64-linux-gnu, i686-w64-mingw32, ...);
OBJDUMP is GNU objdump for it, whose output is what is read; ID is CMake's name of the
C++ compiler (GNU, Clang). For Windows also
  --windres WINDRES --version VERSION --description TEXT --licence LICENSE
  the target's windres, which reads the version resource back, and what it must hold.
  ELF:     the machine and byte order of the target; static (no interpreter, no NEEDED
           entry); GNU_RELRO; a stack that is not executable; a PIE bound at start-up
           (BIND_NOW) where the C library can make a static one, its relocations packed
           where the linker packs them; main checks its stack, and guards its branches
           where the CPU can; C library calls fortified.
  Windows: a console program with ASLR (of 64 bits on x86-64) and DEP that imports only
           the system DLLs below; a version resource with the project's version, its
           description and the licence's copyright line.
  WASM:    a WASI command module that imports only WASI's functions and carries no names
           or debug information; read here, not by objdump.
"""

import argparse
import collections
import re
import subprocess
import sys
import unittest

# triple: a pattern of the target triples; file_format: objdump's name for it; static_pie:
# whether the executable is one (glibc has the start files of a static PIE for these three
# CPUs only); abi: what else the ELF header must say; branch_guard: main's first
# instruction, where the CPU guards branches (x86: CET's landing pad; arm64: pointer
# authentication); packed_relocations: whether the linker packs them (x86's static PIEs).
ElfTarget = collections.namedtuple(
    "ElfTarget", "triple file_format static_pie abi branch_guard packed_relocations")
ELF_TARGETS = [
    ElfTarget(r"x86_64-", "elf64-x86-64", True, None, "endbr64", True),
    ElfTarget(r"i[3-6]86-", "elf32-i386", True, None, "endbr32", True),
    ElfTarget(r"aarch64-", "elf64-littleaarch64", True, None, "paciasp", False),
    ElfTarget(r"arm-.*hf$", "elf32-littlearm", False, r"\[hard-float ABI\]", None, False),
    ElfTarget(r"arm-", "elf32-littlearm", False, r"\[soft-float ABI\]", None, False),
    ElfTarget(r"mips64el-", "elf64-tradlittlemips", False, r"\[abi=64\]", None, False),
    ElfTarget(r"mipsel-", "elf32-tradlittlemips", False, r"\[abi=O32\]", None, False),
    ElfTarget(r"powerpc64le-", "elf64-powerpcle", False, None, None, False),
    ElfTarget(r"s390x-", "elf64-s390", False, None, None, False),
    ElfTarget(r"riscv64-", "elf64-littleriscv", False, None, None, False),
]
# Target triple -> (objdump's name of the file format, the PE optional header's, the
# DllCharacteristics wanted besides DYNAMIC_BASE and NX_COMPAT).
WINDOWS_TARGETS = {
    "i686-w64-mingw32": ("pei-i386", "PE32", []),
    "x86_64-w64-mingw32": ("pei-x86-64", "PE32+", ["HIGH_ENTROPY_VA"]),
}
WINDOWS_SYSTEM_LIBRARIES = ["kernel32.dll", "msvcrt.dll"]

options = None


def objdump(*arguments):
    result = subprocess.run([options.objdump, *arguments, options.executable],
                            capture_output=True, text=True, check=True)
    return result.stdout


def dynamic_entry(headers, tag):
    """The value of an entry of the dynamic section, 0 when there is none."""
    match = re.search(rf"\n\s*{tag}\s+(0x[0-9a-f]+)\n", headers)
    return int(match.group(1), 16) if match else 0


class ExecutableHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        version = subprocess.run([options.objdump, "--version"], capture_output=True, text=True)
        if not version.stdout.startswith("GNU objdump"):
            raise AssertionError(f"{options.objdump} is not GNU objdump, whose output this reads")
        cls.file_header = objdump("-f")
        cls.headers = objdump("-p")

    def assert_format(self, name):
        self.assertRegex(self.file_header, rf"file format {re.escape(name)}\n")


def elf_target():
    """The entry of ELF_TARGETS for the target, or None."""
    if "-linux-" not in options.target:
        return None
    return next((t for t in ELF_TARGETS if re.match(t.triple, options.target)), None)


class Elf(ExecutableHeaders):
    @classmethod
    def setUpClass(cls):
        cls.target = elf_target()
        cls.static_pie = cls.target.static_pie
        super().setUpClass()
        cls.main = objdump("-d", "--disassemble=main")

    def test_built_for_the_target(self):
        self.assert_format(self.target.file_format)
        if self.target.abi:
            self.assertRegex(self.headers, rf"private flags = [^\n]*{self.target.abi}")

    def test_self_contained(self):
        self.assertNotRegex(self.headers, r"\n\s*INTERP\s", "has a program interpreter")
        self.assertNotRegex(self.headers, r"\n\s*NEEDED\s", "needs a shared library")

    def test_position_independent_where_it_can_be(self):
        flags_1_pie = bool(dynamic_entry(self.headers, "FLAGS_1") & 0x08000000)
        dyn = "DYNAMIC" in self.file_header.split("flags", 1)[1].split("\n", 2)[1]
        self.assertEqual((dyn, flags_1_pie), (self.static_pie, self.static_pie),
                         "ELF type DYN and the PIE flag" + ("" if self.static_pie else ", unexpectedly"))

    def test_relocations_read_only_after_start(self):
        self.assertRegex(self.headers, r"\n\s*RELRO\s+off", "no GNU_RELRO segment")
        if self.static_pie:
            self.assertTrue(dynamic_entry(self.headers, "FLAGS") & 0x8, "no BIND_NOW in FLAGS")
        else:
            # Nothing is bound at run time: a static executable has no dynamic section.
            self.assertNotRegex(self.headers, r"Dynamic Section:")

    def test_relocations_packed_where_the_linker_packs_them(self):
        if not self.target.packed_relocations:
            self.skipTest("no relative relocations to pack, or a linker that cannot pack them")
        self.assertTrue(dynamic_entry(self.headers, "RELR"), "no RELR in the dynamic section")

    def test_stack_not_executable(self):
        self.assertRegex(self.headers, r"\n\s*STACK\s+off[^\n]*\n\s+filesz[^\n]*flags rw-\n")

    def test_main_checks_its_stack(self):
        if options.target.startswith("mips"):
            self.skipTest("MIPS code calls through the GOT, and objdump names no callee there")
        self.assertRegex(self.main, r"<__stack_chk_fail(@plt)?(\+0x[0-9a-f]+)?>",
                         "main calls no stack-protector check")

    def test_main_guards_its_branches(self):
        if not self.target.branch_guard:
            self.skipTest("the compiler guards no branches on this CPU")
        first = re.search(r"<main>:\n\s*[0-9a-f]+:\t[^\t]*\t(\S+)", self.main)
        self.assertIsNotNone(first, "no disassembly of main")
        self.assertEqual(first.group(1), self.target.branch_guard)

    def test_calls_fortified(self):
        if options.compiler != "GNU":
            self.skipTest("glibc fortifies printf-family calls in C++ with GCC's __va_arg_pack only")
        self.assertRegex(objdump("-t"), r"\s__fprintf_chk\n", "fprintf is not the checked one")


class Windows(ExecutableHeaders):
    @classmethod
    def setUpClass(cls):
        cls.file_format, cls.optional_header, cls.more_characteristics = WINDOWS_TARGETS[options.target]
        super().setUpClass()

    def test_built_for_the_target(self):
        self.assert_format(self.file_format)
        self.assertRegex(self.headers, rf"\nMagic\s+0[12]0b\s+\({re.escape(self.optional_header)}\)\n")

    def test_console_program(self):
        self.assertRegex(self.headers, r"Subsystem\s+0+3\s+\(Windows CUI\)")

    def test_address_randomisation_and_no_executable_data(self):
        characteristics = re.search(r"DllCharacteristics[^\n]*\n((?:\s+[A-Z_]+\n)*)", self.headers)
        self.assertIsNotNone(characteristics)
        for flag in ["DYNAMIC_BASE", "NX_COMPAT", *self.more_characteristics]:
            self.assertIn(flag, characteristics.group(1).split())

    def test_version_resource(self):
        """What Explorer shows in the exe's Properties, Details."""
        script = subprocess.run([options.windres, "--input-format=coff", "--output-format=rc",
                                 options.executable], capture_output=True, text=True, check=True).stdout
        numbers = (options.version.split(".") + ["0"] * 4)[:4]
        for field in ("FILEVERSION", "PRODUCTVERSION"):
            self.assertRegex(script, rf"\n {field} {', '.join(numbers)}\n")
        with open(options.licence, encoding="utf-8") as licence:
            copyright_line = next(line.strip() for line in licence if line.startswith("Copyright "))
        self.assertEqual(dict(re.findall(r'^\s*VALUE "(\w+)", "([^"]*)"$', script, re.MULTILINE)), {
            "FileDescription": options.description,
            "FileVersion": options.version,
            "LegalCopyright": copyright_line,
            "OriginalFilename": "power.exe",
            "ProductName": "power",
            "ProductVersion": options.version,
        })
        # Explorer shows the strings of the language and code page that Translation names.
        translation = re.search(r'VALUE "Translation", (0x[0-9a-f]+), (\d+)\n', script)
        self.assertIsNotNone(translation, "no Translation")
        language, code_page = int(translation.group(1), 16), int(translation.group(2))
        self.assertIsNotNone(re.search(rf'BLOCK "{language:04x}{code_page:04x}"\n', script, re.IGNORECASE),
                             "no strings for the Translation")

    def test_imports_only_system_libraries(self):
        imported = sorted({name.lower() for name in re.findall(r"DLL Name:\s+(\S+)", self.headers)})
        self.assertEqual(imported, WINDOWS_SYSTEM_LIBRARIES)


def leb128(data, at):
    """An unsigned LEB128 number: (value, where the next field starts)."""
    value = shift = 0
    while True:
        byte = data[at]
        value |= (byte & 0x7F) << shift
        at, shift = at + 1, shift + 7
        if byte < 0x80:
            return value, at


def wasm_name(data, at):
    length, at = leb128(data, at)
    return data[at : at + length].decode(), at + length


def wasm_sections(data):
    """Yields (section id, its content) for each section of a WebAssembly module."""
    if data[:8] != b"\0asm\x01\0\0\0":
        raise AssertionError("not a WebAssembly module of version 1")
    at = 8
    while at < len(data):
        section = data[at]
        size, at = leb128(data, at + 1)
        yield section, data[at : at + size]
        at += size


def wasm_entries(content, describe):
    """The entries of an import or export section, read by describe(content, at)."""
    count, at = leb128(content, 0)
    entries = []
    for _ in range(count):
        entry, at = describe(content, at)
        entries.append(entry)
    return entries


def wasm_import(content, at):
    """((module, name, kind), where the next import starts); kind 0 is a function."""
    module, at = wasm_name(content, at)
    name, at = wasm_name(content, at)
    kind, at = content[at], at + 1
    if kind == 0:  # function: its type
        _, at = leb128(content, at)
    elif kind in (1, 2):  # table (element type, then limits) or memory (limits)
        if kind == 1:
            at += 1
        flags, at = content[at], at + 1
        for _ in range(2 if flags & 1 else 1):
            _, at = leb128(content, at)
    else:  # global: value type and mutability
        at += 2
    return (module, name, kind), at


def wasm_export(content, at):
    """((name, kind), where the next export starts); kind 0 is a function, 2 a memory."""
    name, at = wasm_name(content, at)
    kind, at = content[at], at + 1
    _, at = leb128(content, at)
    return (name, kind), at


class Wasm(unittest.TestCase):
    CUSTOM, IMPORT, EXPORT = 0, 2, 7
    FUNCTION, MEMORY = 0, 2

    @classmethod
    def setUpClass(cls):
        with open(options.executable, "rb") as module:
            sections = list(wasm_sections(module.read()))
        cls.custom = [wasm_name(content, 0)[0] for section, content in sections
                      if section == cls.CUSTOM]
        cls.imports = [entry for section, content in sections if section == cls.IMPORT
                       for entry in wasm_entries(content, wasm_import)]
        cls.exports = [entry for section, content in sections if section == cls.EXPORT
                       for entry in wasm_entries(content, wasm_export)]

    def test_command(self):
        # What a WASI runtime starts as a program; a reactor (a library) has _initialize.
        self.assertIn(("_start", self.FUNCTION), self.exports)
        self.assertIn(("memory", self.MEMORY), self.exports)
        self.assertNotIn("_initialize", [name for name, _ in self.exports])

    def test_imports_only_wasi_functions(self):
        self.assertTrue(self.imports, "imports nothing, not even WASI's functions")
        others = [entry for entry in self.imports
                  if entry[0] != "wasi_snapshot_preview1" or entry[2] != self.FUNCTION]
        self.assertEqual(others, [], "imports other than WASI's functions")

    def test_no_names_or_debug_information(self):
        found = [name for name in self.custom if name == "name" or name.startswith(".debug")]
        self.assertEqual(found, [], "custom sections of names or debug information")


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system", default="Linux", help="CMake's name of the target's system")
    parser.add_argument("--target", required=True)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--windres")
    parser.add_argument("--version")
    parser.add_argument("--description")
    parser.add_argument("--licence")
    parser.add_argument("executable")
    options, rest = parser.parse_known_args()
    if options.system not in ("Linux", "Windows", "WASI"):
        print(f"skipped: no expectations of the executables of {options.system}")
        sys.exit(77)
    if options.target in WINDOWS_TARGETS:
        if None in (options.windres, options.version, options.description, options.licence):
            parser.error("Windows: --windres, --version, --description and --licence are needed")
        tests = Windows
    elif elf_target():
        tests = Elf
    elif options.target == "wasm32-wasi":
        tests = Wasm
    else:
        parser.error(f"no headers known for the target {options.target}")
    unittest.main(argv=[sys.argv[0]] + rest, defaultTest=tests.__name__, verbosity=2)


if __name__ == "__main__":
    main()
