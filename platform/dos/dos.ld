/* Tiny-model MS-DOS .EXE: CS = DS = ES = SS = PSP, code linked at 0x100.
 *
 * The link writes an ELF file whose loadable sections, dumped as a flat
 * binary (objcopy -O binary), are the .EXE: the MZ header placed just below
 * 0x100, then the load image (code, read-only data, data). Nothing of .bss,
 * the heap or the stack is in the file; the header's MINALLOC and MAXALLOC
 * ask DOS for exactly that much memory beyond the image.
 *
 * The header is MZ_HEADER_SIZE bytes: 32, or more to make room after its
 * fields for the .version section, a line of text that FIND and hex viewers
 * find near the start of the file and that DOS never loads.
 *
 * Initial CS = SS = 0xFFF0 relative to the load segment (= PSP + 0x10) wrap to
 * the PSP, so IP = 0x100 is the first byte of the image and SP is the top of
 * our stack, as in a .COM. No relocations.
 *
 * Set by the link command: HEAP_SIZE, STACK_SIZE and MZ_HEADER_SIZE (bytes;
 * the header's a multiple of 16).
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

IMAGE_BASE = 0x100;

SECTIONS
{
  . = IMAGE_BASE - MZ_HEADER_SIZE;
  .mzheader : {
    SHORT(0x5A4D)                                /* "MZ" */
    SHORT(__mz_file_size % 512)                  /* bytes in the last page */
    SHORT((__mz_file_size + 511) / 512)          /* 512-byte pages */
    SHORT(0)                                     /* relocation count */
    SHORT(MZ_HEADER_SIZE / 16)                   /* header paragraphs */
    SHORT(__mz_extra_paragraphs)                 /* MINALLOC */
    SHORT(__mz_extra_paragraphs)                 /* MAXALLOC */
    SHORT(0xFFF0)                                /* initial SS: the PSP */
    SHORT(__stack_top)                           /* initial SP */
    SHORT(0)                                     /* checksum, unused */
    SHORT(_start)                                /* initial IP */
    SHORT(0xFFF0)                                /* initial CS: the PSP */
    SHORT(0x1C)                                  /* relocation table offset */
    SHORT(0)                                     /* overlay number */
    LONG(0)                                      /* pad to 32 bytes */
    KEEP(*(.version))                            /* "NAME version X" */
    . = MZ_HEADER_SIZE;                          /* pad to the header's size */
  }

  . = IMAGE_BASE;
  .text : {
    KEEP(*(.text.dos_entry))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : {
    *(.data .data.*)
  }
  __image_end = .;              /* the file ends here: no padding without contents */

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  .heap (NOLOAD) : {
    . = ALIGN(2);
    __heap_start = .;
    . += HEAP_SIZE;
    __heap_end = .;
  }
  .stack (NOLOAD) : {
    . = ALIGN(4);
    . += STACK_SIZE;
    . = ALIGN(16);
    __stack_top = .;
  }

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors .dtors.*)
  }
}

__mz_file_size = MZ_HEADER_SIZE + (__image_end - IMAGE_BASE);
__mz_extra_paragraphs = (__stack_top + 15) / 16 - IMAGE_BASE / 16 - (__image_end - IMAGE_BASE + 15) / 16;
__bss_size = __bss_end - __bss_start;

ASSERT(SIZEOF(.mzheader) == MZ_HEADER_SIZE && MZ_HEADER_SIZE % 16 == 0, "MZ header is not MZ_HEADER_SIZE bytes")
ASSERT(_start == IMAGE_BASE, "_start must be the first byte of the image")
ASSERT(__stack_top <= 0xFFF0, "program, data and stack exceed one 64 KB segment")
