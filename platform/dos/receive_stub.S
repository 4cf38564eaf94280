# Interrupt entries for the program's receive interrupt handler: one for
# vector 0Bh and one for any other vector (0Ch), alike but for their slot
# (previous handler, what to do after ours).
#
# Both IRQ lines lead here, but the PC's 8259 is edge-triggered: an
# interrupt that another device on the line raised must reach that device's
# own handler, or its UART keeps its output up and never interrupts again.
# So an entry first reads our UART's interrupt identification register
# (the port ReceiveInterruptEntry stored). Bit 0 set means nothing pending
# at our UART: the entry puts AX and DX back and far-jumps to the vector's
# previous handler with the interrupt frame untouched; that handler serves
# its device and sends its own end of interrupt. AX and DX are kept in our
# own memory, not on the interrupted stack.
#
# Otherwise the entry runs the handler: the interrupt can come while DOS,
# the BIOS or another program runs, on a stack of theirs with DS, ES and SS
# of theirs. The entry saves SS:ESP, moves to a stack of our own, saves
# every other register there, sets DS = ES = SS = CS (our tiny model) as
# compiled code expects, and calls ReceiveInterrupt() with a 32-bit call.
# Then it does what DosReceiveAfter says for its vector (AfterOurs in
# interrupts.h): send the end of interrupt and IRET; or send it, put every
# register and the interrupted stack back and call the previous handler
# with PUSHF and a far call, then IRET; or put everything back and
# far-jump to the previous handler, which ends the interrupt. Interrupts
# stay disabled up to then; IRET enables them again with the interrupted
# code's flags. Only the 6-byte interrupt frame (and a word that is popped
# again at once; and the previous handler's frame, when it is called)
# touches the interrupted stack. The call comes after everything of ours is
# put back, so that the previous handler may enable interrupts and our
# entry run again meanwhile.
#
# Not reentrant, and needs no reentry: IF stays clear until the IRET, the
# call or the jump to the previous handler.
        .code16
        .include "platform/dos/own_stack.inc"

        .macro  RECEIVE_ENTRY name, slot
        .section .text.\name, "ax"
        .globl  \name
\name:
        movw    %ax, %cs:saved_ax
        movw    %dx, %cs:saved_dx
        movw    %cs:DosReceiveIdentificationPort, %dx
        inb     %dx, %al
        testb   $1, %al    # IIR bit 0: no interrupt pending at our UART
        movw    %cs:saved_dx, %dx
        movw    %cs:saved_ax, %ax
        jz      1f
        ljmpw   *%cs:DosReceivePrevious+4*\slot    # another device's interrupt
1:      ENTER_OWN_STACK saved_esp, stack_top
        calll   _Z16ReceiveInterruptv    # void ReceiveInterrupt()
        testb   $2, %cs:DosReceiveAfter+\slot    # OnToPrevious
        jnz     3f
        movb    $0x20, %al
        outb    %al, $0x20    # end of interrupt
        LEAVE_OWN_STACK saved_esp
        testb   $1, %cs:DosReceiveAfter+\slot    # EndThenPrevious
        jnz     2f
        iretw
2:      pushfw    # as an interrupt would: IF and TF are clear already
        lcallw  *%cs:DosReceivePrevious+4*\slot
        iretw
3:      LEAVE_OWN_STACK saved_esp
        ljmpw   *%cs:DosReceivePrevious+4*\slot    # its handler ends the interrupt
        .endm

        RECEIVE_ENTRY DosReceiveIrq3Entry, 0
        RECEIVE_ENTRY DosReceiveOtherEntry, 1

        .section .bss.DosReceiveInterruptStack, "aw", @nobits
        .balign 4
saved_esp:    # ESP, then SS, as lssl reads them
        .skip   6
saved_ax:
        .skip   2
saved_dx:
        .skip   2
        .balign 4
        .skip   256    # the handler needs about 80 bytes
stack_top:

        .section .note.GNU-stack, "", @progbits
