# TICKS.COM
#
# Writes the BIOS timer tick count (the dword at 0040:006C, counted by IRQ0
# about 18.2 times a second) as 8 hexadecimal digits plus CR LF to standard
# output: two of them around a program give its run time in the PC's own
# time, whatever the host's speed. Ends with 0.

        .code16
        .text
        .globl  _start
_start:
        cld
        mov     $0x40, %ax
        mov     %ax, %es
        cli                             # both halves from the same tick
        mov     %es:0x6c, %bx
        mov     %es:0x6e, %dx
        sti
        mov     $digits, %di
        push    %ds
        pop     %es
        mov     %dx, %ax
        call    put_word
        mov     %bx, %ax
        call    put_word

        mov     $0x40, %ah
        mov     $1, %bx
        mov     $text_end - digits, %cx
        mov     $digits, %dx
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21

# AX as 4 hex digits at ES:DI, DI advanced.
put_word:
        mov     $4, %cx
next_digit:
        rol     $4, %ax
        push    %ax
        and     $0x0f, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     store
        add     $'A' - '9' - 1, %al
store:
        stosb
        pop     %ax
        loop    next_digit
        ret

digits:
        .ascii  "00000000"
        .ascii  "\r\n"
text_end:
