# SCREEN.COM <file>
#
# Writes the text screen (colour text mode, page 0 at B800:0000) to <file>:
# its 25 rows of 80 characters, each plus CR LF, then "cursor=RR,CC" (row
# and column in hexadecimal, from the BIOS data area 0040:0050). Two dumps
# around a program show whether it printed anything, even through the BIOS
# or by DOS's own hand (a "^C" echo, an "Abort, Retry, Fail?" prompt).
# Ends with 0, 1 on a bad command line, 2 when the file cannot be written.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
        mov     $file_name, %di
        call    get_token
        jc      usage

        mov     $text_buffer, %di
        mov     $0xb800, %ax
        mov     %ax, %fs
        xor     %bx, %bx
        mov     $25, %dx
each_row:
        mov     $80, %cx
each_column:
        mov     %fs:(%bx), %al
        stosb
        add     $2, %bx
        loop    each_column
        call    put_line_end
        dec     %dx
        jnz     each_row

        mov     $key_cursor, %si
        call    put_string
        mov     $0x40, %ax
        mov     %ax, %fs
        mov     %fs:0x51, %al
        call    put_hex_byte
        movb    $',', (%di)
        inc     %di
        mov     %fs:0x50, %al
        call    put_hex_byte
        call    put_line_end
        jmp     write_text_file

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text_file.inc"
        .include "tests/e2e/dos/helpers/text.inc"
        .include "tests/e2e/dos/helpers/put_hex.inc"

usage_text:
        .ascii  "usage: SCREEN file\r\n"
usage_end:
key_cursor:     .asciz "cursor="

file_name:      .skip 128
text_buffer:    .skip 25 * 82 + 16
