# WAITTICK.COM <n>
#
# Waits until the BIOS tick count (0040:006C) has moved on <n> times (decimal,
# 0-65535; about 55 ms each), halting between timer interrupts: a pause in a
# batch file, in the PC's own time. Ends with 0, 1 on a bad command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
        mov     $word, %di
        call    get_token
        jc      usage

        # The word to a number.
        mov     $word, %si
        call    get_decimal
        jc      usage

        mov     $0x40, %ax
        mov     %ax, %es
        mov     %bx, %cx
        jcxz    done
        mov     %es:0x6c, %dx
        sti
wait_tick:
        hlt
        cmp     %es:0x6c, %dx
        je      wait_tick
        mov     %es:0x6c, %dx
        loop    wait_tick
done:
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: WAITTICK ticks  (decimal)\r\n"
usage_end:

word:   .skip   128
