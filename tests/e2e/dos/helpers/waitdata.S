# WAITDATA.COM <port> <ticks>
#
# Waits until the UART of COM <port> (1-4) shows received data (LSR bit 0),
# at most <ticks> BIOS ticks (about 55 ms each), both in hexadecimal:
# polled, reading LSR alone, so that what waits in RBR or the FIFO stays
# there for the next program. Ends with 0 when data waits, 3 when none came
# within the bound, 2 when the port is absent, 1 on a bad command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr

        call    get_hex
        jc      usage
        call    com_base
        mov     %ax, %dx
        add     $5, %dx                 # LSR
        push    %dx                     # get_hex takes CX and DX
        call    get_hex
        pop     %dx
        jc      usage
        mov     %ax, %bx                # the bound
        cmpb    $0x0d, (%si)            # nothing may follow
        jne     usage

        mov     $0x40, %ax              # the BIOS data area, for its tick
        mov     %ax, %es
        mov     %es:0x6c, %cx           # the first tick
        sti
wait_data:
        in      %dx, %al
        test    $0x01, %al              # DR
        jnz     data_waits
        mov     %es:0x6c, %ax
        sub     %cx, %ax
        cmp     %bx, %ax
        jb      wait_data
        mov     $0x4c03, %ax
        int     $0x21
data_waits:
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: WAITDATA port ticks  (hexadecimal)\r\n"
usage_end:
