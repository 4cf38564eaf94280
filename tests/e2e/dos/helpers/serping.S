# SERPING.COM <port> <text>
#
# Fixture for the harness's serial line tests: sets COM <port> (1-4) to
# 9600 baud 8N1 with DTR and RTS raised, sends <text> by polling, then
# waits about two seconds (BIOS ticks) for received bytes and writes every
# byte that arrived to standard output. Ends with 0 when something arrived,
# 3 when nothing did, 1 on a bad command line, 2 when the port is fail.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
skip_blanks:
        lodsb
        cmp     $' ', %al
        je      skip_blanks
        sub     $'0', %al
        xor     %ah, %ah
        call    com_base
        mov     %ax, port_base
        mov     $0x40, %ax              # the BIOS data area, for its tick
        mov     %ax, %fs
        lodsb
        cmp     $' ', %al
        jne     usage

        # 9600 baud: divisor 12; then 8 data bits, no parity, 1 stop bit.
        mov     port_base, %dx
        add     $3, %dx
        mov     $0x80, %al
        out     %al, %dx
        mov     port_base, %dx
        mov     $12, %al
        out     %al, %dx
        inc     %dx
        xor     %al, %al
        out     %al, %dx
        add     $2, %dx
        mov     $0x03, %al
        out     %al, %dx
        inc     %dx
        mov     $0x03, %al
        out     %al, %dx

send_next:
        lodsb
        cmp     $0x0d, %al
        je      sent
        mov     %al, %ah
        mov     port_base, %dx
        add     $5, %dx
wait_transmitter:
        in      %dx, %al
        test    $0x20, %al
        jz      wait_transmitter
        mov     port_base, %dx
        mov     %ah, %al
        out     %al, %dx
        jmp     send_next
sent:

        mov     $received, %di
        mov     %fs:0x6c, %cx
receive:
        mov     port_base, %dx
        add     $5, %dx
        in      %dx, %al
        test    $0x01, %al
        jz      no_byte
        mov     port_base, %dx
        in      %dx, %al
        cmp     $received_end, %di
        jae     receive
        stosb
        jmp     receive
no_byte:
        mov     %fs:0x6c, %ax
        sub     %cx, %ax
        cmp     $36, %ax
        jb      receive

        mov     %di, %cx
        sub     $received, %cx
        jcxz    nothing
        mov     $received, %dx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21
nothing:
        mov     $0x4c03, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"

usage_text:
        .ascii  "usage: SERPING port text\r\n"
usage_end:

        .balign 2
port_base:      .word 0
received:       .skip 256
received_end:
