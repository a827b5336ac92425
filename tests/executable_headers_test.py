"""The executable as shipped, read from its headers: self-contained, built for its target, hardened.

Usage: executable_headers_test.py [--system NAME] --compiler ID [--hardening OPTIONS]
                                  [--release-target] [unittest options]
                                  EXECUTABLE -- CXX [OPTION...]
CXX and its options are the compiler that built EXECUTABLE, as the build ran it: the test
asks it for the target (-dumpmachine) and for what its toolchain can give, and expects that,
whatever configure chose. NAME is CMake's name of the target's system, ID its name of the
compiler (GNU, Clang); OPTIONS, the compile options the build says it hardens power with.
The headers are read as data: ELF with pyelftools, PE and its version resource with pefile.
main's disassembly is GNU objdump's for the target (<target>-objdump, else objdump), and
AArch64's feature note the readelf's beside it; a WebAssembly module is read by wabt's
wasm-objdump. For Windows also
  --version VERSION --description TEXT --licence LICENSE
  what the version resource must hold.
  ELF:     the machine, class and byte order of the target, and its ABI; static (no
           interpreter, no NEEDED entry); GNU_RELRO; a stack that is not executable; a PIE
           bound at start-up (BIND_NOW) where the C library has the start files of a static
           PIE, its relocations packed where the linker packs them;
           main checks its stack, and guards its branches where the CPU can, and the
           executable is marked for the CPU to enforce that where the C library's start
           files are; C library calls fortified.
  Windows: a console program for the CPU with ASLR (of 64 bits on x86-64) and DEP that
           imports only the system DLLs below, and whose header names the oldest Windows
           that has every KERNEL32 function it imports; a version resource with the
           project's version, its description and the licence's copyright line.
  WASM:    a WASI command module that imports only WASI's functions, carries no names or
           debug information, and keeps its stack below its data.
  Every system: the options against what the optimizer may assume of undefined behaviour,
           each where the compiler takes it.
A target that the test knows no executables of fails with --release-target (a target of the
release set), and skips otherwise, with the reason. A case that cannot apply with this
toolchain (nothing to mark, pack or take) skips, with the reason, in the output.
"""

import argparse
import collections
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# Debian's python3-pyelftools and python3-pefile. Each is needed only where the test reads
# its format: a system it knows nothing of still skips without them.
try:
    from elftools.elf.constants import E_FLAGS, E_FLAGS_MASKS, P_FLAGS
    from elftools.elf.descriptions import describe_p_flags
    from elftools.elf.elffile import ELFFile
    from elftools.elf.enums import (ENUM_DT_FLAGS, ENUM_DT_FLAGS_1,
                                    ENUM_GNU_PROPERTY_X86_FEATURE_1_FLAGS)
except ImportError:
    ELFFile = None
try:
    import pefile
except ImportError:
    pefile = None

# What the CPU decides, not the toolchain. triple: a pattern of the target triples; machine,
# elf_class, byte_order: the ELF header's; abi: what else its flags must say (elf_abis());
# branch_guard: main's first instruction, where the compiler guards branches (x86: CET's
# landing pad; arm64: pointer authentication); branch_marking: the GNU property that marks an
# executable for the CPU to enforce those guards.
ElfTarget = collections.namedtuple(
    "ElfTarget", "triple machine elf_class byte_order abi branch_guard branch_marking")
# name and features: as readelf shows the property; read: its features in an ELF file.
Marking = collections.namedtuple("Marking", "name features read")


def x86_features(path):
    """The features of an ELF file's GNU_PROPERTY_X86_FEATURE_1_AND, as readelf names them."""
    flags = {name.removeprefix("GNU_PROPERTY_X86_FEATURE_1_"): bit
             for name, bit in ENUM_GNU_PROPERTY_X86_FEATURE_1_FLAGS.items() if name != "_default_"}
    found = set()
    for note in elf_notes(read_elf(path), "NT_GNU_PROPERTY_TYPE_0"):
        for prop in note["n_desc"]:
            if prop.pr_type == "GNU_PROPERTY_X86_FEATURE_1_AND":
                found |= {name for name, bit in flags.items() if prop.pr_data & bit}
    return found


def aarch64_features(path):
    """The features of an ELF file's GNU_PROPERTY_AARCH64_FEATURE_1_AND, from readelf's notes:
    Debian 12's pyelftools (0.29) reads the property only as bytes."""
    notes = subprocess.run([options.readelf, "--notes", path], capture_output=True, text=True,
                           check=True).stdout
    return {feature for features in re.findall(r"AArch64 feature: (.*)", notes)
            for feature in re.split(r",\s*", features.strip())}


X86_MARKING = Marking("x86 feature", {"IBT", "SHSTK"}, x86_features)
ELF_TARGETS = [
    ElfTarget(r"x86_64-", "EM_X86_64", 64, "little", None, "endbr64", X86_MARKING),
    ElfTarget(r"i[3-6]86-", "EM_386", 32, "little", None, "endbr32", X86_MARKING),
    ElfTarget(r"aarch64-", "EM_AARCH64", 64, "little", None, "paciasp",
              Marking("AArch64 feature", {"BTI", "PAC"}, aarch64_features)),
    ElfTarget(r"arm-.*hf$", "EM_ARM", 32, "little", "hard-float", None, None),
    ElfTarget(r"arm-", "EM_ARM", 32, "little", "soft-float", None, None),
    ElfTarget(r"mips64el-", "EM_MIPS", 64, "little", "n64", None, None),
    ElfTarget(r"mipsel-", "EM_MIPS", 32, "little", "o32", None, None),
    ElfTarget(r"powerpc64le-", "EM_PPC64", 64, "little", None, None, None),
    ElfTarget(r"s390x-", "EM_S390", 64, "big", None, None, None),
    ElfTarget(r"riscv64-", "EM_RISCV", 64, "little", None, None, None),
]


def elf_abis():
    """The ABIs of ELF_TARGETS, each as the bits of the ELF header's flags that name it:
    (mask, value)."""
    arm_float = E_FLAGS.EF_ARM_ABI_FLOAT_SOFT | E_FLAGS.EF_ARM_ABI_FLOAT_HARD
    mips = E_FLAGS_MASKS.EFM_MIPS_ABI | E_FLAGS.EF_MIPS_ABI2
    return {"hard-float": (arm_float, E_FLAGS.EF_ARM_ABI_FLOAT_HARD),
            "soft-float": (arm_float, E_FLAGS.EF_ARM_ABI_FLOAT_SOFT),
            # n64 names no ABI in the flags: a 64-bit file that is not n32 (ABI2) is n64.
            "n64": (mips, 0),
            "o32": (mips, E_FLAGS_MASKS.EFM_MIPS_ABI_O32)}


# Target triple pattern -> (pefile's name of the machine, the PE optional header's format, the
# DllCharacteristics wanted besides DYNAMIC_BASE and NX_COMPAT).
WINDOWS_TARGETS = {
    r"i[3-6]86-w64-mingw32": ("IMAGE_FILE_MACHINE_I386", "PE32", []),
    r"x86_64-w64-mingw32": ("IMAGE_FILE_MACHINE_AMD64", "PE32+", ["HIGH_ENTROPY_VA"]),
}
WINDOWS_SYSTEM_LIBRARIES = ["kernel32.dll", "msvcrt.dll"]

# What the optimizer may assume of undefined behaviour, taken back wherever the compiler can.
UNDEFINED_BEHAVIOUR_OPTIONS = ["-ftrivial-auto-var-init=zero", "-fno-strict-overflow",
                               "-fno-delete-null-pointer-checks", "-fno-strict-aliasing",
                               "-fstrict-flex-arrays=3"]

options = None


def tool(path, *arguments):
    """The standard output of a tool run on the executable."""
    result = subprocess.run([path, *arguments, options.executable], capture_output=True, text=True,
                            check=True)
    return result.stdout


def read_elf(path):
    """An ELF file, read whole, for pyelftools."""
    return ELFFile(io.BytesIO(pathlib.Path(path).read_bytes()))


def elf_notes(elf, note_type):
    """The notes of a type in an ELF file's note sections (an object has no segments)."""
    return [note for section in elf.iter_sections(type="SHT_NOTE")
            for note in section.iter_notes() if note["n_type"] == note_type]


def dynamic_entries(elf):
    """The entries of the dynamic section that the loader reads (PT_DYNAMIC): [(tag, value)]."""
    return [(tag.entry.d_tag, tag.entry.d_val)
            for segment in elf.iter_segments(type="PT_DYNAMIC") for tag in segment.iter_tags()]


def dynamic_entry(entries, tag):
    """The value of an entry of the dynamic section, 0 when there is none."""
    return next((value for name, value in entries if name == tag), 0)


def compiler(*arguments, check=True):
    """What the compiler that built the executable prints for these arguments."""
    result = subprocess.run([*options.cxx, *arguments], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(options.cxx)} {' '.join(arguments)}: {result.stderr}")
    return result


def target_triple():
    return compiler("-dumpmachine").stdout.strip()


def compiler_takes(option):
    """Whether the compiler compiles a program with the option, without a warning."""
    with tempfile.TemporaryDirectory() as scratch:
        source = pathlib.Path(scratch, "empty.cpp")
        source.write_text("int main() { return 0; }\n")
        return compiler("-Werror", option, "-c", str(source), "-o", f"{scratch}/empty.o",
                        check=False).returncode == 0


class CompileOptions(unittest.TestCase):
    """What the build says it compiles power with, against what the compiler takes."""

    def test_undefined_behaviour_not_assumed_where_the_compiler_can_say_so(self):
        taken = [option for option in UNDEFINED_BEHAVIOUR_OPTIONS if compiler_takes(option)]
        if not taken:
            self.skipTest(f"the compiler takes none of {' '.join(UNDEFINED_BEHAVIOUR_OPTIONS)}")
        used = [option for option in UNDEFINED_BEHAVIOUR_OPTIONS if option in options.hardening]
        self.assertEqual(used, taken)


class Toolchain:
    """What the toolchain that built the executable can give, asked of it here."""

    def library_file(self, name):
        """The path of one of the C library's files as the compiler finds it, or None."""
        found = compiler(f"-print-file-name={name}").stdout.strip()
        return found if os.path.isabs(found) and os.path.exists(found) else None

    def has_static_pie_start_files(self):
        return self.library_file("rcrt1.o") is not None

    def packs_relative_relocations(self):
        """Whether the linker packs relative relocations (DT_RELR) when asked to: some only
        warn that they ignore the option."""
        with tempfile.TemporaryDirectory() as scratch:
            source, library = pathlib.Path(scratch, "pointer.cpp"), f"{scratch}/pointer.so"
            # Pointers to data of its own: relative relocations.
            source.write_text("static int values[4];\n"
                              "int* pointers[] = {&values[0], &values[1], &values[2], &values[3]};\n")
            linked = compiler("-shared", "-fPIC", "-nostdlib", "-Wl,-z,pack-relative-relocs",
                              str(source), "-o", library, check=False)
            if linked.returncode != 0:
                return False
            return bool(dynamic_entry(dynamic_entries(read_elf(library)), "DT_RELR"))

    def start_files_unmarked(self, marking, static_pie):
        """The C library's start files that lack one of the marking's features."""
        start_files = ["rcrt1.o" if static_pie else "crt1.o", "crti.o", "crtn.o"]
        paths = [self.library_file(start_file) for start_file in start_files]
        if None in paths:
            raise AssertionError(f"the compiler finds no {start_files} of the C library")
        return [start_file for start_file, path in zip(start_files, paths)
                if not marking.features <= marking.read(path)]


def elf_target(triple):
    """The entry of ELF_TARGETS for a Linux target triple, or None."""
    if not re.search(r"-linux(-|$)", triple):
        return None
    return next((t for t in ELF_TARGETS if re.match(t.triple, triple)), None)


class Elf(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = elf_target(options.triple)
        version = subprocess.run([options.objdump, "--version"], capture_output=True, text=True)
        if not version.stdout.startswith("GNU objdump"):
            raise AssertionError(f"{options.objdump} is not GNU objdump, whose output this reads")
        # Not checked: objdump fails on another CPU's file, which the cases below say better.
        cls.main = subprocess.run([options.objdump, "-d", "--disassemble=main", options.executable],
                                  capture_output=True, text=True).stdout
        cls.elf = read_elf(options.executable)
        cls.segments = [segment["p_type"] for segment in cls.elf.iter_segments()]
        cls.dynamic = dynamic_entries(cls.elf)
        cls.toolchain = Toolchain()
        cls.static_pie = cls.toolchain.has_static_pie_start_files()

    def test_built_for_the_target(self):
        self.assertEqual((self.elf["e_machine"], self.elf.elfclass,
                          "little" if self.elf.little_endian else "big"),
                         (self.target.machine, self.target.elf_class, self.target.byte_order),
                         "the machine, class and byte order")
        if self.target.abi:
            mask, value = elf_abis()[self.target.abi]
            self.assertEqual(self.elf["e_flags"] & mask, value,
                             f"the ELF header's flags {self.elf['e_flags']:#x} do not name the "
                             f"{self.target.abi} ABI")

    def test_self_contained(self):
        self.assertNotIn("PT_INTERP", self.segments, "has a program interpreter")
        needed = [tag.needed for segment in self.elf.iter_segments(type="PT_DYNAMIC")
                  for tag in segment.iter_tags("DT_NEEDED")]
        self.assertEqual(needed, [], "needs a shared library")

    def test_position_independent_where_it_can_be(self):
        # Without a static PIE's start files the build links -static beside -pie, which
        # must still give a plain static executable, not a DYN that cannot start.
        pie = ENUM_DT_FLAGS_1["DF_1_PIE"]
        flags_1_pie = bool(dynamic_entry(self.dynamic, "DT_FLAGS_1") & pie)
        dyn = self.elf["e_type"] == "ET_DYN"
        where = ("the C library has the start files of a static PIE" if self.static_pie
                 else "the C library has no start files of a static PIE")
        self.assertEqual((dyn, flags_1_pie), (self.static_pie, self.static_pie),
                         f"ELF type DYN and the PIE flag, where {where}")

    def test_relocations_read_only_after_start(self):
        self.assertIn("PT_GNU_RELRO", self.segments, "no GNU_RELRO segment")
        if self.static_pie:
            self.assertTrue(dynamic_entry(self.dynamic, "DT_FLAGS") & ENUM_DT_FLAGS["DF_BIND_NOW"],
                            "no BIND_NOW in FLAGS")
        else:
            # Nothing is bound at run time: a static executable has no dynamic section.
            self.assertNotIn("PT_DYNAMIC", self.segments)
            self.assertEqual(list(self.elf.iter_sections(type="SHT_DYNAMIC")), [])

    def test_relocations_packed_where_the_linker_packs_them(self):
        if not self.static_pie:
            self.skipTest("a static executable has no relocations to pack")
        if not self.toolchain.packs_relative_relocations():
            self.skipTest("the linker does not pack relative relocations (-z pack-relative-relocs)")
        self.assertTrue(dynamic_entry(self.dynamic, "DT_RELR"),
                        "no RELR in the dynamic section, where the linker packs relocations")

    def test_stack_not_executable(self):
        stacks = [segment["p_flags"] for segment in self.elf.iter_segments(type="PT_GNU_STACK")]
        self.assertEqual(stacks, [P_FLAGS.PF_R | P_FLAGS.PF_W],
                         f"GNU_STACK segments {[describe_p_flags(flags) for flags in stacks]},"
                         " not one that is readable and writable only")

    def test_main_checks_its_stack(self):
        if options.triple.startswith("mips"):
            self.skipTest("MIPS code calls through the GOT, and objdump names no callee there")
        self.assertRegex(self.main, r"<__stack_chk_fail(@plt)?(\+0x[0-9a-f]+)?>",
                         "main calls no stack-protector check")

    def test_main_guards_its_branches(self):
        if not self.target.branch_guard:
            self.skipTest("the compiler guards no branches on this CPU")
        first = re.search(r"<main>:\n\s*[0-9a-f]+:\t[^\t]*\t(\S+)", self.main)
        self.assertIsNotNone(first, "no disassembly of main")
        self.assertEqual(first.group(1), self.target.branch_guard)

    def test_marked_for_the_cpu_to_enforce_branch_guards(self):
        # The linker marks the executable only where every object in it is marked: where
        # the C library's start files are not, the guards are there but not enforced.
        marking = self.target.branch_marking
        if not marking:
            self.skipTest("the CPU enforces no branch guards")
        wanted = f"{marking.name}: {', '.join(sorted(marking.features))}"
        unmarked = self.toolchain.start_files_unmarked(marking, self.static_pie)
        if unmarked:
            self.skipTest(f"the C library's start files {', '.join(unmarked)} are not marked "
                          f"{wanted}, so no executable linked with them can be")
        self.assertLessEqual(marking.features, marking.read(options.executable),
                             f"not marked {wanted}, where the C library's start files are")

    def test_calls_fortified(self):
        if options.compiler != "GNU":
            self.skipTest("glibc fortifies printf-family calls in C++ with GCC's __va_arg_pack only")
        symbols = {symbol.name for section in self.elf.iter_sections(type="SHT_SYMTAB")
                   for symbol in section.iter_symbols()}
        self.assertTrue("__fprintf_chk" in symbols, "fprintf is not the checked one")


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine, cls.optional_header, cls.more_characteristics = windows_target(options.triple)
        cls.pe = pefile.PE(data=pathlib.Path(options.executable).read_bytes())

    def test_built_for_the_target(self):
        self.assertTrue(self.pe.is_exe(), "not an executable image")
        self.assertEqual(pefile.MACHINE_TYPE.get(self.pe.FILE_HEADER.Machine), self.machine)
        magic = {"PE32": pefile.OPTIONAL_HEADER_MAGIC_PE,
                 "PE32+": pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS}
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, magic[self.optional_header],
                         f"not {self.optional_header}")

    def test_console_program(self):
        self.assertEqual(pefile.SUBSYSTEM_TYPE.get(self.pe.OPTIONAL_HEADER.Subsystem),
                         "IMAGE_SUBSYSTEM_WINDOWS_CUI")

    def test_address_randomisation_and_no_executable_data(self):
        characteristics = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for flag in ["DYNAMIC_BASE", "NX_COMPAT", *self.more_characteristics]:
            bit = pefile.DLL_CHARACTERISTICS[f"IMAGE_DLLCHARACTERISTICS_{flag}"]
            self.assertTrue(characteristics & bit,
                            f"no {flag} in DllCharacteristics {characteristics:#x}")

    def test_version_resource(self):
        """What Explorer shows in the exe's Properties, Details."""
        self.assertTrue(hasattr(self.pe, "VS_FIXEDFILEINFO"), "no version resource")
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = tuple(int(number) for number in (options.version.split(".") + ["0"] * 4)[:4])
        for field in ("FileVersion", "ProductVersion"):
            # Two numbers a DWORD, the more significant in its high word.
            most, least = getattr(fixed, f"{field}MS"), getattr(fixed, f"{field}LS")
            self.assertEqual((most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF), numbers,
                             field)
        with open(options.licence, encoding="utf-8") as licence:
            copyright_line = next(line.strip() for line in licence if line.startswith("Copyright "))
        blocks = self.pe.FileInfo[0] if hasattr(self.pe, "FileInfo") else []
        tables = {table.LangID.decode().lower(): {key.decode(): value.decode()
                                                  for key, value in table.entries.items()}
                  for block in blocks if block.Key == b"StringFileInfo"
                  for table in block.StringTable}
        # Explorer shows the strings of the language and code page that Translation names;
        # pefile gives the two as "0x0409 0x04b0".
        translations = [var.entry[b"Translation"] for block in blocks if block.Key == b"VarFileInfo"
                        for var in block.Var if b"Translation" in var.entry]
        self.assertEqual(len(translations), 1, "not one Translation")
        language, code_page = (int(word, 16) for word in translations[0].split())
        self.assertEqual(tables, {f"{language:04x}{code_page:04x}": {
            "FileDescription": options.description,
            "FileVersion": options.version,
            "LegalCopyright": copyright_line,
            "OriginalFilename": "power.exe",
            "ProductName": "power",
            "ProductVersion": options.version,
        }}, "the strings, by the language and code page of their table")

    def imports(self):
        """The import tables, the delay-loaded among them."""
        return [*getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []),
                *getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]

    def test_imports_only_system_libraries(self):
        imported = sorted({entry.dll.decode().lower() for entry in self.imports()})
        self.assertEqual(imported, WINDOWS_SYSTEM_LIBRARIES)

    def test_names_the_oldest_windows_it_loads_on(self):
        # The loader of an older Windows than the header names refuses the exe as made for a
        # newer one; of a newer, it loads it. Either way, that must be the newest Windows
        # that brought one of the functions the exe imports.
        first, brought = options.windows_first, options.windows_functions
        imported = {function.name.decode() for entry in self.imports()
                    for function in entry.imports if function.name}
        self.assertIn("GetLastError", imported, "no imported functions read")
        newest = max([first] + [brought[name] for name in imported & brought.keys()])
        header = self.pe.OPTIONAL_HEADER

        def version(kind):
            return (getattr(header, f"Major{kind}Version"), getattr(header, f"Minor{kind}Version"))

        self.assertEqual(version("OperatingSystem"), newest, "the version of Windows")
        self.assertEqual(version("Subsystem"), newest, "the version of its subsystem")


class Wasm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def details(section):
            return tool(options.wasm_objdump, "--details", f"--section={section}")

        # wasm-objdump's lines: " - KIND[N] ... <- MODULE.NAME" for an import,
        # " - KIND[N] ... -> "NAME"" for an export, " - global[N] TYPE mutable=M - init
        # TYPE=VALUE", " - segment[N] memory=M size=S - init i32=OFFSET" for active data;
        # where the module has names, "<NAME>" among them.
        cls.custom = re.findall(r'^\s*Custom start=.*"([^"]*)"$', tool(options.wasm_objdump, "--headers"),
                                re.MULTILINE)
        cls.imports = re.findall(r"^ - (\w+)\[\d+\].* <- ([^.\s]+)\.(\S+)$", details("Import"),
                                 re.MULTILINE)
        cls.exports = re.findall(r'^ - (\w+)\[\d+\].* -> "([^"]*)"$', details("Export"), re.MULTILINE)
        cls.globals = re.findall(r"^ - global\[\d+\] (\w+) mutable=(\d)(?: <[^>]*>)? - init \w+=(-?\d+)$",
                                 details("Global"), re.MULTILINE)
        cls.data_offsets = [int(offset) for offset in re.findall(
            r"^ - segment\[\d+\](?: <[^>]*>)? memory=\d+ size=\d+ - init i32=(-?\d+)$", details("Data"),
            re.MULTILINE)]

    def test_command(self):
        # What a WASI runtime starts as a program; a reactor (a library) has _initialize.
        self.assertIn(("func", "_start"), self.exports)
        self.assertIn(("memory", "memory"), self.exports)
        self.assertNotIn("_initialize", [name for _, name in self.exports])

    def test_imports_only_wasi_functions(self):
        self.assertTrue(self.imports, "imports nothing, not even WASI's functions")
        others = [entry for entry in self.imports
                  if entry[:2] != ("func", "wasi_snapshot_preview1")]
        self.assertEqual(others, [], "imports other than WASI's functions")

    def test_stack_below_the_data(self):
        # The stack grows down from where the stack pointer starts, and memory has no guard
        # page: below the data, a frame that runs past the stack's end leaves the memory and
        # traps; above it, the frame would write over the data.
        self.assertTrue(self.globals and self.globals[0][:2] == ("i32", "1"),
                        "the first global is not the stack pointer (a mutable i32)")
        stack_pointer = int(self.globals[0][2])
        self.assertTrue(self.data_offsets, "no data segments")
        self.assertLessEqual(stack_pointer, min(self.data_offsets),
                             f"the stack starts at {stack_pointer:#x}, above the data at "
                             f"{min(self.data_offsets):#x}")

    def test_no_names_or_debug_information(self):
        found = [name for name in self.custom if name == "name" or name.startswith(".debug")]
        self.assertEqual(found, [], "custom sections of names or debug information")


def windows_version(text):
    """A version of Windows, such as 6.0, as a tuple of numbers."""
    return tuple(int(number) for number in text.split("."))


def windows_functions(text):
    """{function: the Windows that brought it}, from FUNCTION=VERSION ..."""
    # None at all is a reader of versions.txt that lost them, not a runtime that needs none.
    if not text.split():
        raise argparse.ArgumentTypeError("no functions: none were read from versions.txt")
    return {name: windows_version(version)
            for name, version in (entry.split("=") for entry in text.split())}


def windows_target(triple):
    """The entry of WINDOWS_TARGETS for a target triple, or None."""
    return next((entry for pattern, entry in WINDOWS_TARGETS.items() if re.match(pattern, triple)),
                None)


def gnu_tool(name, triple):
    """The target's GNU binutils program: <triple>-name where there is one, else name."""
    return shutil.which(f"{triple}-{name}") or shutil.which(name) or name


def main():
    global options
    if "--" not in sys.argv or sys.argv.index("--") == len(sys.argv) - 1:
        sys.exit(f"usage: {sys.argv[0]} [options] EXECUTABLE -- CXX [OPTION...]")
    split = sys.argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system", default="Linux", help="CMake's name of the target's system")
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--hardening", default="", help="the options power is compiled with")
    parser.add_argument("--release-target", action="store_true",
                        help="a target of the release set: no expectations is a failure")
    parser.add_argument("--version")
    parser.add_argument("--description")
    parser.add_argument("--licence")
    # From packaging/windows/versions.txt, as configure reads it.
    parser.add_argument("--windows-first", type=windows_version,
                        help="the first Windows of the CPU, as a version")
    parser.add_argument("--windows-functions", type=windows_functions,
                        help="the functions that Windows XP lacks, as FUNCTION=VERSION ...")
    parser.add_argument("--skip-status", type=int, default=0,
                        help="the status where it knows nothing to expect"
                             " (CTest's SKIP_RETURN_CODE)")
    parser.add_argument("executable")
    options, rest = parser.parse_known_args(sys.argv[1:split])
    options.cxx = sys.argv[split + 1 :]
    options.hardening = options.hardening.split()
    options.triple = target_triple()
    options.objdump = gnu_tool("objdump", options.triple)
    # readelf comes with the objdump, from the same binutils.
    directory, name = os.path.split(options.objdump)
    options.readelf = os.path.join(directory, re.sub(r"objdump$", "readelf", name))

    known = {"Linux": (elf_target, Elf), "Windows": (windows_target, Windows),
             "WASI": (lambda triple: re.match(r"wasm32-.*wasi", triple), Wasm)}
    entry, tests = known.get(options.system, (lambda _: None, None))
    if not entry(options.triple):
        reason = f"no expectations of the executables of {options.system} on {options.triple}"
        if options.release_target:
            sys.exit(f"failed: {reason}, a target of the release set: add them to {sys.argv[0]}")
        print(f"skipped: {reason}")
        sys.exit(options.skip_status)
    if tests is Windows and None in (options.version, options.description, options.licence,
                                     options.windows_first, options.windows_functions):
        parser.error("Windows: --version, --description, --licence, --windows-first"
                     " and --windows-functions are needed")
    modules = {Elf: ("pyelftools", "python3-pyelftools", ELFFile),
               Windows: ("pefile", "python3-pefile", pefile)}
    if tests in modules and modules[tests][2] is None:
        module, package, _ = modules[tests]
        sys.exit(f"failed: {sys.executable} has no {module}, which reads the executable "
                 f"(Debian: {package})")
    options.wasm_objdump = shutil.which("wasm-objdump")
    if tests is Wasm and not options.wasm_objdump:
        sys.exit("failed: no wasm-objdump, which reads the module (Debian: wabt)")
    unittest.main(argv=[sys.argv[0]] + rest, defaultTest=[tests.__name__, CompileOptions.__name__],
                  verbosity=2)


if __name__ == "__main__":
    main()
