# QEMUEXIT.COM
#
# Ends a QEMU session: flushes DOS's disk buffers (so the files written so
# far are on the disk image) and writes 0 to the isa-debug-exit device at
# port F4h, which makes QEMU exit with status 1. On a PC without that
# device nothing happens and the program ends with exit code 2.

        .code16
        .text
        .globl  _start
_start:
        mov     $0x0d, %ah              # disk reset: write all dirty buffers
        int     $0x21
        xor     %al, %al
        out     %al, $0xf4
        mov     $0x4c02, %ax
        int     $0x21
