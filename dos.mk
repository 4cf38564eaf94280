# MS-DOS build: tiny-model MZ .EXE files from the C++ sources, with g++ -m16
# and GNU ld. Run from the repository root:  make -f dos.mk [-j] [V=1]
#
#   build/dos/BAUDCFG.EXE   from baudcfg/*.cpp   (when that directory has sources)
#   build/dos/CARDREAD.EXE  from cardread/*.cpp  (likewise)
#   build/dos/<NAME>.EXE    from tests/e2e/dos/<name>/*.cpp, plus the repository
#                           sources listed in tests/e2e/dos/<name>/logic, if any
#   build/dos/<NAME>.COM    from tests/e2e/dos/helpers/<name>.S (standalone .code16)
#
# Each program links against build/dos/libdosplat.a, so it gets only the
# platform objects it uses. Every link also leaves <NAME>.elf (for objdump)
# and <NAME>.map beside the executable.
#
# The shipped programs (RELEASED) carry "<NAME> version <VERSION>" on a line
# of its own in the .EXE header, from the file VERSION, for FIND and
# hex viewers; nothing prints it.
#
# Memory beyond the load image, per program (bytes): <NAME>_HEAP and
# <NAME>_STACK, else DOS_HEAP and DOS_STACK. The .EXE header asks DOS for
# exactly .bss + heap + stack.

DOS_CXX ?= g++
DOS_AS ?= as
DOS_LD ?= ld
DOS_AR ?= ar
DOS_OBJCOPY ?= objcopy

BUILD := build/dos
OBJ := $(BUILD)/obj
LINKER_SCRIPT := platform/dos/dos.ld
RELEASED := BAUDCFG CARDREAD
VERSION := $(shell cat VERSION)

DOS_HEAP ?= 1024
DOS_STACK ?= 2048
BAUDCFG_HEAP ?= 0
BAUDCFG_STACK ?= 1536
CARDREAD_HEAP ?= 256
# CARDREAD's deepest call chain takes 780 bytes (gcc -fstack-usage over the
# calls in its disassembly, to the write of kvk.txd; the Karte object the
# most; the record's chain, with its path and two canonical names, about
# 480); the other 500 are for what DOS and interrupt handlers push on it
# (DOS saves the caller's registers, some 20 bytes, and moves to a stack of
# its own; a BIOS timer tick and the handlers hooked to it push well under
# 100). The receive entry has a stack of its own; the terminate entry runs
# on this one from its top, once the program's frames are dead.
CARDREAD_STACK ?= 1280

# Size: -Oz. -freg-struct-return changes the ABI: a structure of up to 8
# bytes (a FarPointer) comes back in EAX:EDX instead of through memory. That
# holds because every object is ours and built alike, and the rule it puts
# on hand-written assembly is: no structure is returned to or from it (the
# stubs in platform/dos/*.S call compiled code without arguments and take
# nothing back, as each says; ReceiveInterruptEntry and GetInterruptVector,
# which return a FarPointer, are compiled code). CARDREAD 84 bytes less with it.
#
# The 386 has few registers, and 16-bit code pays a prefix for each 32-bit
# one, so some optimisations cost more spills and bytes than they save and
# are switched off. Bytes CARDREAD.EXE (BAUDCFG.EXE) would grow by with each
# switched on again, measured at 9112 (2188): invariants hoisted out of
# loops 48 (8), values kept in registers across calls 12 (0), short branches
# turned into flag arithmetic 56 (-4), register saves moved into the paths
# that need them 12 (0), a function called once inlined into its caller 48
# (0); statements sunk into branches -12 (-8) and loop tests copied in front
# of their loops -8 (8), kept off as they were. Strict aliasing stays on: no
# code reads an object through another type.
DOS_CXXFLAGS := -std=c++17 -m16 -march=i386 -Oz -ffreestanding -fno-exceptions -fno-rtti \
  -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fcf-protection=none -fno-stack-protector \
  -mpreferred-stack-boundary=2 -mno-mmx -mno-sse -nostdlib \
  -ffunction-sections -fdata-sections -fno-threadsafe-statics -fomit-frame-pointer -mregparm=3 \
  -malign-data=abi -freg-struct-return -fno-move-loop-invariants -fno-caller-saves \
  -fno-tree-sink -fno-if-conversion -fno-tree-ch -fno-shrink-wrap \
  -fno-inline-functions-called-once \
  -Wall -Wextra -I. -Iplatform/dos/include
DOS_ASFLAGS := --32
DOS_LDFLAGS := -m elf_i386 --gc-sections -nostdlib -z noexecstack --no-warn-rwx-segments \
  -T $(LINKER_SCRIPT)

ifeq ($(V),1)
Q :=
else
Q := @
endif

upper = $(shell echo '$(1)' | tr a-z A-Z)
obj_of = $(patsubst %,$(OBJ)/%.o,$(basename $(1)))

# Platform archive.
PLATFORM_SOURCES := $(sort $(wildcard platform/dos/*.cpp platform/dos/*.S))
PLATFORM_LIB := $(BUILD)/libdosplat.a

# Programs: NAME, its sources; a program is built only when it has sources.
PROGRAMS :=
define add_program
ifneq ($(strip $(2)),)
PROGRAMS += $(1)
$(1)_SOURCES := $(2)
endif
endef
$(eval $(call add_program,BAUDCFG,$(sort $(wildcard baudcfg/*.cpp))))
$(eval $(call add_program,CARDREAD,$(sort $(wildcard cardread/*.cpp))))

TEST_DIRS := $(filter-out helpers,$(notdir $(patsubst %/,%,$(sort $(dir $(wildcard tests/e2e/dos/*/*.cpp))))))
$(foreach t,$(TEST_DIRS),$(eval $(call add_program,$(call upper,$(t)),\
  $(sort $(wildcard tests/e2e/dos/$(t)/*.cpp)) \
  $(if $(wildcard tests/e2e/dos/$(t)/logic),$(shell grep -v '^[[:space:]]*\(#\|$$\)' tests/e2e/dos/$(t)/logic)))))

HELPER_SOURCES := $(sort $(wildcard tests/e2e/dos/helpers/*.S))
HELPERS := $(foreach s,$(HELPER_SOURCES),$(BUILD)/$(call upper,$(basename $(notdir $(s)))).COM)

EXECUTABLES := $(foreach p,$(PROGRAMS),$(BUILD)/$(p).EXE)
ALL_SOURCES := $(sort $(PLATFORM_SOURCES) $(foreach p,$(PROGRAMS),$($(p)_SOURCES)))

.PHONY: all clean
all: $(EXECUTABLES) $(HELPERS)
	@:

$(PLATFORM_LIB): $(call obj_of,$(PLATFORM_SOURCES))
	$(Q)rm -f $@
	$(Q)$(DOS_AR) rcsD $@ $^

# The version line: a generated one-line source per shipped program, into
# the .version section that the linker script puts after the header's
# fields, in a header of 64 bytes instead of 32. DOS does not load the
# header: the line costs no memory.
version_obj = $(if $(filter $(1),$(RELEASED)),$(OBJ)/version/$(1).o)
header_size = $(if $(filter $(1),$(RELEASED)),64,32)

$(OBJ)/version/%.S: VERSION dos.mk
	$(Q)mkdir -p $(@D)
	$(Q)printf '\t.section .version,"a"\n\t.ascii "\\r\\n%s version %s\\r\\n"\n' '$*' '$(VERSION)' >$@

$(OBJ)/version/%.o: $(OBJ)/version/%.S
	$(Q)$(DOS_AS) $(DOS_ASFLAGS) -o $@ $<
.SECONDARY: $(foreach p,$(RELEASED),$(OBJ)/version/$(p).S)

# Link to ELF, then dump its loadable sections: the MZ header and the image.
define link_program
$(BUILD)/$(1).elf: $(call obj_of,$($(1)_SOURCES)) $(call version_obj,$(1)) $(PLATFORM_LIB) $(LINKER_SCRIPT)
	$$(Q)$$(DOS_LD) $$(DOS_LDFLAGS) --defsym=HEAP_SIZE=$$(or $$($(1)_HEAP),$$(DOS_HEAP)) \
	  --defsym=STACK_SIZE=$$(or $$($(1)_STACK),$$(DOS_STACK)) --defsym=MZ_HEADER_SIZE=$(call header_size,$(1)) -Map=$(BUILD)/$(1).map \
	  -o $$@ $(call obj_of,$($(1)_SOURCES)) $(call version_obj,$(1)) $(PLATFORM_LIB)
endef
$(foreach p,$(PROGRAMS),$(eval $(call link_program,$(p))))

$(BUILD)/%.EXE: $(BUILD)/%.elf
	$(Q)$(DOS_OBJCOPY) -O binary $< $@

$(OBJ)/%.o: %.cpp dos.mk
	$(Q)mkdir -p $(@D)
	$(Q)$(DOS_CXX) $(DOS_CXXFLAGS) -MMD -MP -c -o $@ $<

$(OBJ)/%.o: %.S dos.mk $(wildcard platform/dos/*.inc)
	$(Q)mkdir -p $(@D)
	$(Q)$(DOS_AS) $(DOS_ASFLAGS) -o $@ $<

# Helpers: one .code16 file each (with the shared *.inc), a .COM without run-time.
define link_helper
$(BUILD)/$(call upper,$(1)).COM: tests/e2e/dos/helpers/$(1).S $(wildcard tests/e2e/dos/helpers/*.inc)
	$$(Q)mkdir -p $(OBJ)/tests/e2e/dos/helpers
	$$(Q)$$(DOS_AS) $$(DOS_ASFLAGS) -o $(OBJ)/tests/e2e/dos/helpers/$(1).o $$<
	$$(Q)$$(DOS_LD) -m elf_i386 -z noexecstack --no-warn-rwx-segments -N -Ttext 0x100 -e 0x100 -o $(BUILD)/$(call upper,$(1)).com.elf \
	  $(OBJ)/tests/e2e/dos/helpers/$(1).o
	$$(Q)$$(DOS_OBJCOPY) -O binary $(BUILD)/$(call upper,$(1)).com.elf $$@
endef
$(foreach s,$(HELPER_SOURCES),$(eval $(call link_helper,$(basename $(notdir $(s))))))

clean:
	$(Q)rm -rf $(BUILD)

-include $(patsubst %.o,%.d,$(call obj_of,$(filter %.cpp,$(ALL_SOURCES))))
