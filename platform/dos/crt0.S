# Program start: DOS jumps here (PSP:0100h) with CS = DS = ES = SS = PSP and
# SP at the top of the stack that the MZ header asks for.
        .code16
        .section .text.dos_entry, "ax"
        .globl  _start
_start:
        cld
        movzwl  %sp, %esp    # compiled code uses ESP: clear its high half
        movw    $__bss_start, %di    # .bss lies beyond the image: DOS did not clear it
        movw    $__bss_size, %cx
        xorw    %ax, %ax
        rep stosb
        calll   DosStart    # never returns

        .section .note.GNU-stack, "", @progbits
