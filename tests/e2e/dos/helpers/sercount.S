# SERCOUNT.COM <file>
#
# Writes what the resident SERDRV driver has counted to <file>:
#   count=N    bytes it has received since its install, decimal
#   ticks=N    the BIOS tick count (0040:006C) read at the same moment
#   overruns=N LSR reads that showed an overrun (each a byte lost at least)
#   unended=N  calls of its handler that found its IRQ level not in service
#              (ended already by a handler before it), decimal
# Two of them give the driver's receive rate in the PC's own time.
# Ends with 0, 1 on a bad command line, 2 when no driver answers or the
# file cannot be written.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start

        MUX_ID = 0xd7

_start:
        cld
        end_command_tail_with_cr
        mov     $file_name, %di
        call    get_token
        jc      usage

        mov     $MUX_ID << 8, %ax
        int     $0x2f
        cmp     $0xff, %al
        jne     fail
        mov     $signature, %si
        mov     %bx, %di
        mov     $signature_end - signature, %cx
        repe cmpsb
        jne     fail

        # Counts and tick from the same moment.
        mov     $0x40, %ax
        mov     %ax, %fs
        cli
        push    %es:10(%di)
        push    %es:8(%di)
        mov     %es:(%di), %ax
        mov     %es:2(%di), %dx
        mov     %fs:0x6c, %cx
        mov     %fs:0x6e, %bx
        mov     %es:4(%di), %si
        mov     %es:6(%di), %bp
        sti
        push    %ds
        pop     %es
        push    %bp
        push    %si
        push    %bx
        push    %cx
        push    %dx
        push    %ax

        mov     $text_buffer, %di
        mov     $key_count, %si
        call    put_string
        pop     %ax
        pop     %dx
        call    put_decimal_dword
        call    put_line_end
        mov     $key_ticks, %si
        call    put_string
        pop     %ax
        pop     %dx
        call    put_decimal_dword
        call    put_line_end
        mov     $key_overruns, %si
        call    put_string
        pop     %ax
        pop     %dx
        call    put_decimal_dword
        call    put_line_end
        mov     $key_unended, %si
        call    put_string
        pop     %ax
        pop     %dx
        call    put_decimal_dword
        call    put_line_end
        jmp     write_text_file

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text_file.inc"
        .include "tests/e2e/dos/helpers/text.inc"

# DX:AX in decimal to ES:DI: two 16-bit divisions per digit.
put_decimal_dword:
        mov     $10, %bx
        xor     %cx, %cx
        mov     %ax, %si
        mov     %dx, %ax
1:      xor     %dx, %dx
        div     %bx             # high word / 10, remainder into DX
        xchg    %ax, %si
        div     %bx             # (remainder : low word) / 10
        push    %dx
        inc     %cx
        xchg    %ax, %si        # AX high, SI low quotient
        mov     %ax, %dx
        or      %si, %dx
        jnz     1b
2:      pop     %ax
        add     $'0', %al
        stosb
        loop    2b
        ret

usage_text:
        .ascii  "usage: SERCOUNT file\r\n"
usage_end:
signature:
        .ascii  "SERDRV"
signature_end:
key_count:      .asciz "count="
key_ticks:      .asciz "ticks="
key_overruns:   .asciz "overruns="
key_unended:    .asciz "unended="

file_name:      .skip 128
text_buffer:    .skip 112
