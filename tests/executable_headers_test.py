"""The executable as shipped, read from its headers: self-contained, built for its target, hardened.

Usage: executable_headers_test.py --target TRIPLE --objdump OBJDUMP [unittest options] EXECUTABLE
TRIPLE names the target (x86_64-linux-gnu, aarch64-linux-gnu, i686-w64-mingw32, ...);
OBJDUMP is GNU objdump for it, whose output is what is read.
  ELF:     the machine and byte order of the target; static (no interpreter, no NEEDED
           entry); GNU_RELRO with BIND_NOW; a stack that is not executable; a PIE where
           the C library can make a static one; main checks its stack.
  Windows: a console program with ASLR and DEP that imports only the system DLLs below.
"""

import argparse
import re
import subprocess
import sys
import unittest

# Target triple -> (objdump's name of the file format, whether the executable is a static
# PIE, what else the ELF header must say). glibc has the start files of a static PIE for
# these three CPUs only.
ELF_TARGETS = [
    (r"x86_64-", "elf64-x86-64", True, None),
    (r"i[3-6]86-", "elf32-i386", True, None),
    (r"aarch64-", "elf64-littleaarch64", True, None),
    (r"arm-.*hf$", "elf32-littlearm", False, r"\[hard-float ABI\]"),
    (r"arm-", "elf32-littlearm", False, r"\[soft-float ABI\]"),
    (r"mips64el-", "elf64-tradlittlemips", False, r"\[abi=64\]"),
    (r"mipsel-", "elf32-tradlittlemips", False, r"\[abi=O32\]"),
    (r"powerpc64le-", "elf64-powerpcle", False, None),
    (r"s390x-", "elf64-s390", False, None),
    (r"riscv64-", "elf64-littleriscv", False, None),
]
WINDOWS_TARGETS = {"i686-w64-mingw32": "pei-i386", "x86_64-w64-mingw32": "pei-x86-64"}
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
            raise unittest.SkipTest(f"{options.objdump} is not GNU objdump, whose output this reads")
        cls.file_header = objdump("-f")
        cls.headers = objdump("-p")

    def assert_format(self, name):
        self.assertRegex(self.file_header, rf"file format {re.escape(name)}\n")


def elf_target():
    """The entry of ELF_TARGETS for the target, or None."""
    if "-linux-" not in options.target:
        return None
    return next((t for t in ELF_TARGETS if re.match(t[0], options.target)), None)


class Elf(ExecutableHeaders):
    @classmethod
    def setUpClass(cls):
        _, cls.file_format, cls.static_pie, cls.abi = elf_target()
        super().setUpClass()

    def test_built_for_the_target(self):
        self.assert_format(self.file_format)
        if self.abi:
            self.assertRegex(self.headers, rf"private flags = [^\n]*{self.abi}")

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

    def test_stack_not_executable(self):
        self.assertRegex(self.headers, r"\n\s*STACK\s+off[^\n]*\n\s+filesz[^\n]*flags rw-\n")

    def test_main_checks_its_stack(self):
        if options.target.startswith("mips"):
            self.skipTest("MIPS code calls through the GOT, and objdump names no callee there")
        main = objdump("-d", "--disassemble=main")
        self.assertRegex(main, r"<__stack_chk_fail(@plt)?(\+0x[0-9a-f]+)?>",
                         "main calls no stack-protector check")


class Windows(ExecutableHeaders):
    def test_built_for_the_target(self):
        self.assert_format(WINDOWS_TARGETS[options.target])

    def test_console_program(self):
        self.assertRegex(self.headers, r"Subsystem\s+0+3\s+\(Windows CUI\)")

    def test_address_randomisation_and_no_executable_data(self):
        characteristics = re.search(r"DllCharacteristics[^\n]*\n((?:\s+[A-Z_]+\n)*)", self.headers)
        self.assertIsNotNone(characteristics)
        for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
            self.assertIn(flag, characteristics.group(1).split())

    def test_imports_only_system_libraries(self):
        imported = sorted({name.lower() for name in re.findall(r"DLL Name:\s+(\S+)", self.headers)})
        self.assertEqual(imported, WINDOWS_SYSTEM_LIBRARIES)


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", required=True)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("executable")
    options, rest = parser.parse_known_args()
    if options.target in WINDOWS_TARGETS:
        tests = Windows
    elif elf_target():
        tests = Elf
    else:
        parser.error(f"no headers known for the target {options.target}")
    unittest.main(argv=[sys.argv[0]] + rest, defaultTest=tests.__name__, verbosity=2)


if __name__ == "__main__":
    main()
