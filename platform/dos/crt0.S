# Program start: DOS jumps here (PSP:0100h) with CS = DS = ES = SS = PSP and
# SP at the top of the stack that the MZ header asks for.
#
# Everything up to processor_checked but the SMSW test is 8086 code (no
# operand- or address-size prefix, no 32-bit register): it must run on any
# PC to find out whether the rest can. FLAGS bits 12-15 are always 1 on an
# 8086/8088 and always 0 on a 286 in real mode; a 386 or later lets a
# program change them, but not in virtual-8086 mode under a monitor (a
# memory manager) with IOPL below 3, whose PUSHF and POPF may show IOPL and
# NT as 0. So when the bits read clear, the machine status word tells: PE
# is set in V86 mode and clear on a 286 running DOS in real mode. SMSW is a
# 286 instruction, run only once the 8086 has left, and not privileged: it
# works in real and in V86 mode. On an older processor the program ends at
# once as its OLD_PROCESSOR_EXIT says, having touched nothing.
#
# The ABI of the compiled code (dos.mk: -mregparm=3, -freg-struct-return,
# which returns a structure of up to 8 bytes in registers): this stub calls
# it with a 32-bit call, no arguments, and takes nothing back; no structure
# passes between the two.
        .code16
        .section .text.dos_entry, "ax"
        .globl  _start
_start:
        pushfw
        popw    %bx             # BX: the flags as DOS left them
        movw    %bx, %ax
        andw    $0x0FFF, %ax    # try to clear bits 12-15
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      old_processor   # they stay set: 8086 or 8088
        movw    %bx, %ax
        orw     $0xF000, %ax    # try to set them
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %bx
        popfw                   # the flags back as they were
        testw   $0xF000, %ax
        jnz     processor_checked
                                # they stay clear: a 286, or a 386 in V86 mode
        .globl  past_8086
past_8086:                      # no 8086 gets here: 286 code up to old_processor
        smsw    %ax
        testb   $1, %al         # PE
        jnz     processor_checked
                                # real mode: a 286
        .globl  old_processor
old_processor:                  # 8086 code again: the 8086 comes here too
        movw    OLD_PROCESSOR_EXIT+4, %cx
        jcxz    old_processor_exit
        movw    OLD_PROCESSOR_EXIT, %dx
        movw    $2, %bx         # standard error
        movb    $0x40, %ah
        int     $0x21
old_processor_exit:
        movb    OLD_PROCESSOR_EXIT+6, %al
        movb    $0x4C, %ah
        int     $0x21

        .globl  processor_checked
processor_checked:              # a 386 or later from here on
        cld
        movzwl  %sp, %esp    # compiled code uses ESP: clear its high half
        movw    $__bss_start, %di    # .bss lies beyond the image: DOS did not clear it
        movw    $__bss_size, %cx
        xorw    %ax, %ax
        rep stosb
        calll   DosStart    # never returns

        .section .note.GNU-stack, "", @progbits
