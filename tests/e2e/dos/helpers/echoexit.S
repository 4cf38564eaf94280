# ECHOEXIT.COM <code> [text...]
#
# Fixture for the harness's own tests: writes its command tail as received
# plus CR LF to standard output and "to stderr" CR LF to standard error,
# then ends with exit code <code> (decimal, low 8 bits).

        .code16
        .text
        .globl  _start
_start:
        cld
        mov     $1, %bx
        xor     %ch, %ch
        mov     0x80, %cl
        mov     $0x81, %dx
        call    write
        mov     $1, %bx
        mov     $line_end, %dx
        mov     $2, %cx
        call    write
        mov     $2, %bx
        mov     $error_text, %dx
        mov     $error_end - error_text, %cx
        call    write

        mov     $0x81, %si
        xor     %bx, %bx
skip_blanks:
        lodsb
        cmp     $' ', %al
        je      skip_blanks
digit:
        sub     $'0', %al
        cmp     $9, %al
        ja      done
        imul    $10, %bx, %bx
        xor     %ah, %ah
        add     %ax, %bx
        lodsb
        jmp     digit
done:
        mov     %bl, %al
        mov     $0x4c, %ah
        int     $0x21

write:
        mov     $0x40, %ah
        int     $0x21
        ret

line_end:
        .ascii  "\r\n"
error_text:
        .ascii  "to stderr\r\n"
error_end:
