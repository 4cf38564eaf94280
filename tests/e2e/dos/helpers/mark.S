# MARK.COM text
#
# Writes its command tail and a line feed to port E9h, QEMU's debug
# console: the QEMU back end runs it before each batch line, so that a
# session that hangs tells which line it reached. On a PC without that
# port the bytes go nowhere. Ends with exit code 0.

        .code16
        .text
        .globl  _start
_start:
        mov     $0x81, %si              # the command tail, its length at 80h
        xor     %cx, %cx
        mov     0x80, %cl
        mov     $0xe9, %dx
        cld
next:
        jcxz    done
        lodsb
        out     %al, %dx
        dec     %cx
        jmp     next
done:
        mov     $0x0a, %al
        out     %al, %dx
        mov     $0x4c00, %ax
        int     $0x21
