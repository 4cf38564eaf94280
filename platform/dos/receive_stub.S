# Interrupt entry for the program's receive interrupt handler.
#
# The interrupt can come while DOS, the BIOS or another program runs, on a
# stack of theirs with DS, ES and SS of theirs. The entry saves SS:ESP, moves
# to a stack of our own, saves every other register there, sets DS = ES = SS
# = CS (our tiny model) as compiled code expects, and calls
# ReceiveInterrupt() with a 32-bit call. Interrupts stay disabled throughout:
# the handler sends the end of interrupt itself, and IRET enables them again
# with the interrupted code's flags. Only the 6-byte interrupt frame (and a
# word that is popped again at once) touches the interrupted stack.
#
# Not reentrant, and needs no reentry: IF stays clear until the IRET.
        .code16
        .section .text.DosReceiveInterruptEntry, "ax"
        .globl  DosReceiveInterruptEntry
DosReceiveInterruptEntry:
        movl    %esp, %cs:saved_esp
        movw    %ss, %cs:saved_ss
        pushw   %cs
        popw    %ss    # no interrupt between this and the next
        movl    $stack_top, %esp    # also clears ESP's high half
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        cld
        calll   _Z16ReceiveInterruptv    # void ReceiveInterrupt()
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        lssl    %cs:saved_esp, %esp    # SS:ESP of the interrupted code at once
        iretw

        .section .bss.DosReceiveInterruptStack, "aw", @nobits
        .balign 4
saved_esp:    # lssl reads ESP, then SS
        .skip   4
saved_ss:
        .skip   2
        .balign 4
        .skip   256    # the handler needs about 80 bytes
stack_top:

        .section .note.GNU-stack, "", @progbits
