# SETUART.COM <port> <divisor> <lcr> <mcr> [<fcr>]
#
# Puts COM <port> (1-4) into a known state before a test: divisor latch,
# line control register and modem control register, and when given the
# 16550's FIFO control register (e.g. C7: FIFO on, both cleared, trigger
# level 14), all in hexadecimal. The base address comes from the BIOS data
# area.
# Ends with 0, 1 on a bad command line, 2 when the port is fail.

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
        mov     %ax, port_base

        call    get_hex
        jc      usage
        mov     %ax, divisor
        call    get_hex
        jc      usage
        mov     %al, line_control
        call    get_hex
        jc      usage
        mov     %al, modem_control
        call    get_hex
        jnc     1f
        cmpb    $0x0d, (%si)            # no fifth word: FCR stays as it is
        jne     usage
        jmp     2f
1:      mov     %al, fifo_control
        movb    $1, fifo_given
2:
        mov     port_base, %dx
        add     $3, %dx
        mov     $0x80, %al
        out     %al, %dx
        mov     port_base, %dx
        mov     divisor, %al
        out     %al, %dx
        inc     %dx
        mov     divisor + 1, %al
        out     %al, %dx
        add     $2, %dx
        mov     line_control, %al
        out     %al, %dx
        inc     %dx
        mov     modem_control, %al
        out     %al, %dx
        cmpb    $0, fifo_given
        je      1f
        sub     $2, %dx
        mov     fifo_control, %al
        out     %al, %dx
1:
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: SETUART port divisor lcr mcr [fcr]  (hexadecimal)\r\n"
usage_end:

        .balign 2
port_base:      .word 0
divisor:        .word 0
line_control:   .byte 0
modem_control:  .byte 0
fifo_control:   .byte 0
fifo_given:     .byte 0
