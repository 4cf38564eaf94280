# Interrupt entries for the program's receive interrupt handler: one for
# vector 0Bh (IRQ3) and one for vector 0Ch (IRQ4), alike but for their slot
# (previous handler, what to do after ours) and their IRQ level.
#
# Both IRQ lines lead here, but the PC's 8259 is edge-triggered: an
# interrupt that another device on the line raised must reach that device's
# own handler, or its UART keeps its output up and never interrupts again.
# So an entry first reads our UART's interrupt identification register
# (the port ReceiveInterruptEntry stored). Bit 0 set means nothing pending
# at our UART. On our own line such an interrupt is still ours to end:
# behind it is the BIOS's default handler (on a line ours alone, AfterOurs
# End), or another driver's that goes on to it when its UART has nothing
# either, and that handler may send no end of interrupt (DOSBox's is a bare
# IRET) or mask the line. An 8259 that keeps an edge latched after the line
# fell (QEMU's) delivers one when the other vector's entry has drained our
# bytes meanwhile; DOSBox raises one when a UART on the line turns OUT2 off.
# So it takes the way of one of ours, the handler finding nothing. On the
# other device's line the entry puts AX and DX back and far-jumps to the
# previous handler with the frame untouched: a driver's, which serves its
# device and ends the interrupt. AX and DX are kept in our own memory, not
# on the interrupted stack.
#
# Otherwise the entry runs the handler: the interrupt can come while DOS,
# the BIOS or another program runs, on a stack of theirs with DS, ES and SS
# of theirs. The entry saves SS:ESP, moves to a stack of our own, saves
# every other register there, sets DS = ES = SS = CS (our tiny model) as
# compiled code expects, and calls ReceiveInterrupt() with a 32-bit call.
# Then it does what DosReceiveAfter says for its vector (AfterOurs in
# interrupts.h), one compare deciding all three (no instruction up to the
# jumps changes the flags):
# - End: the end of interrupt and IRET.
# - EndThenPrevious (our line, which another driver uses too): every
#   register and the interrupted stack back, then the previous handler
#   called with PUSHF and a far call, our level still in service, then
#   IRET. The line rose once for both UARTs, and with our UART served first
#   the line falls once that driver has served its own: a byte that reaches
#   our UART meanwhile leaves the line up, which the reply wait heals
#   (serial.cpp), while one that reached its UART during ours is still
#   taken. That driver sends the one end of interrupt, which ends our level
#   (the highest in service), not one of a lower-priority handler that had
#   enabled interrupts. If its UART had nothing, the interrupt goes down its
#   chain to the BIOS's default, which may end it, end nothing or mask the
#   line: so afterwards the entry reads the 8259's in-service register and
#   sends the end of interrupt only if our level is still in service, and
#   unmasks the line again.
# - OnToPrevious (the other device's line): everything put back and a far
#   jump to the previous handler, which ends the interrupt.
# Interrupts stay disabled up to then; IRET enables them again with the
# interrupted code's flags. Only the 6-byte interrupt frame (and a word
# that is popped again at once; and the previous handler's frame, when it
# is called) touches the interrupted stack. The call comes after everything
# of ours is put back, so that the previous handler may enable interrupts
# and our entry run again meanwhile; after it only AX is ours to keep.
#
# Not reentrant, and needs no reentry: IF stays clear until the IRET, the
# call or the jump to the previous handler.
        .code16
        .include "platform/dos/own_stack.inc"

        PIC_COMMAND = 0x20
        PIC_IMR = 0x21
        EOI = 0x20
        OCW3_READ_IRR = 0x0A
        OCW3_READ_ISR = 0x0B

        .macro  RECEIVE_ENTRY name, slot, level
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
        cmpb    $2, %cs:DosReceiveAfter+\slot    # OnToPrevious; on our own line ours all the same
        je      4f
1:      ENTER_OWN_STACK saved_esp, stack_top
        calll   _Z16ReceiveInterruptv    # void ReceiveInterrupt()
        cmpb    $1, %cs:DosReceiveAfter+\slot    # below: End; equal: EndThenPrevious
        jnb     2f
        movb    $EOI, %al
        outb    %al, $PIC_COMMAND
2:      LEAVE_OWN_STACK saved_esp
        jb      3f
        ja      4f
        pushfw    # as an interrupt would: IF and TF are clear already
        lcallw  *%cs:DosReceivePrevious+4*\slot
        movw    %ax, %cs:saved_ax
        movb    $1 << \level, %ah
        jmp     end_our_level
3:      iretw
4:      ljmpw   *%cs:DosReceivePrevious+4*\slot    # a driver's handler ends it
        .endm

        RECEIVE_ENTRY DosReceiveEntry0B, 0, 3
        RECEIVE_ENTRY DosReceiveEntry0C, 1, 4

# After the previous handler on our shared line, AH our level's bit in the
# 8259's registers, the interrupted code's AX in saved_ax: the end of
# interrupt if our level is still in service (nobody down the chain sent
# one), then the line unmasked. A level in service when the handler was
# called is ours only: no higher one can be (fully nested), and what nested
# in meanwhile has ended. OCW3 back to IRR, the 8259's reading after POST.
end_our_level:
        movb    $OCW3_READ_ISR, %al
        outb    %al, $PIC_COMMAND
        inb     $PIC_COMMAND, %al
        andb    %ah, %al
        movb    $OCW3_READ_IRR, %al
        outb    %al, $PIC_COMMAND
        jz      1f
        movb    $EOI, %al
        outb    %al, $PIC_COMMAND
1:      notb    %ah
        inb     $PIC_IMR, %al
        andb    %ah, %al
        outb    %al, $PIC_IMR
        movw    %cs:saved_ax, %ax
        iretw

        .section .bss.DosReceiveInterruptStack, "aw", @nobits
        .balign 4
saved_esp:    # ESP, then SS, as lssl reads them
        .skip   6
saved_ax:
        .skip   2
saved_dx:
        .skip   2
        .balign 4
        .skip   256    # 56 bytes used: 40 of saved registers, the call's 4, the handler's 12
stack_top:

        .section .note.GNU-stack, "", @progbits
