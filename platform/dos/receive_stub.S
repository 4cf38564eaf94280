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
# - PreviousThenEnd (our line, which another driver uses too): every
#   register and the interrupted stack back, then the previous handler
#   called with PUSHF and a far call, our level still in service, then
#   IRET. The line rose once for both UARTs, and with our UART served first
#   the line falls once that driver has served its own: a byte that reached
#   its UART during ours is still taken, and one that reaches ours meanwhile
#   leaves the line up, so the entry makes a new edge for it afterwards.
#   That driver sends the one end of interrupt, which ends our level (the
#   highest in service), not one of a lower-priority handler that had
#   enabled interrupts. If its UART had nothing, the interrupt goes down its
#   chain to the BIOS's default, which may end it, end nothing or mask what
#   is in service: so afterwards the entry sends the end of interrupt only
#   if our level is still in service, and unmasks the levels that the call
#   masked while they were in service (end_our_level).
# - OnToPrevious (the other device's line): everything put back and a far
#   jump to the previous handler, which ends the interrupt.
# Interrupts stay disabled up to then; IRET enables them again with the
# interrupted code's flags. Only the 6-byte interrupt frame (and words
# that are popped again at once; and, when the previous handler is called,
# a word of ours and that handler's frame) touches the interrupted stack.
# The call comes after everything of ours is put back, so that the
# previous handler may enable interrupts and our entry run again
# meanwhile: what the entry keeps across it is on that stack, and after it
# the entry disables interrupts before it touches its own memory.
#
# Not reentrant but across that call, and needs no reentry: IF stays clear
# until the IRET, the call or the jump to the previous handler.
#
# Two things it takes from the driver: DosReceiveIdentificationPort is the
# IIR of an 8250-compatible register block (Serial::InstallHandler passes
# base + 2), so LSR is 3 ports above it and IER 1 below; and while the line
# is open our UART's IER holds IER_RDA alone (EnableIrq sets it so), so the
# re-arm after a shared line's handler (IER 00h, then IER_RDA) writes back
# exactly what was there.
#
# The ABI of the compiled code (dos.mk: -mregparm=3, -freg-struct-return,
# which returns a structure of up to 8 bytes in registers): this stub calls
# it with a 32-bit call, no arguments, and takes nothing back; no structure
# passes between the two.
        .code16
        .include "platform/dos/own_stack.inc"

        PIC_COMMAND = 0x20
        PIC_IMR = 0x21
        EOI = 0x20
        OCW3_READ_IRR = 0x0A
        OCW3_READ_ISR = 0x0B
        UART_IER = 1
        UART_IIR = 2
        UART_LSR = 5
        IER_RDA = 0x01
        LSR_DR = 0x01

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
        cmpb    $1, %cs:DosReceiveAfter+\slot    # below: End; equal: PreviousThenEnd
        jnb     2f
        movb    $EOI, %al
        outb    %al, $PIC_COMMAND
2:      LEAVE_OWN_STACK saved_esp
        jb      3f
        ja      4f
        # What the call may mask in AH, our level's bit in AL: a word on
        # the interrupted stack, as the call may run this entry again.
        movw    %ax, %cs:saved_ax
        callw   may_mask
        movb    $1 << \level, %al
        pushw   %ax
        movw    %cs:saved_ax, %ax
        pushfw    # as an interrupt would: IF and TF are clear already
        lcallw  *%cs:DosReceivePrevious+4*\slot
        jmp     end_our_level
3:      iretw
4:      ljmpw   *%cs:DosReceivePrevious+4*\slot    # a driver's handler ends it
        .endm

        RECEIVE_ENTRY DosReceiveEntry0B, 0, 3
        RECEIVE_ENTRY DosReceiveEntry0C, 1, 4

# Before the previous handler on our shared line, AH: the levels unmasked
# and in service now, which the call may mask. Uses AL.
may_mask:
        movb    $OCW3_READ_ISR, %al
        outb    %al, $PIC_COMMAND
        inb     $PIC_COMMAND, %al
        movb    %al, %ah
        movb    $OCW3_READ_IRR, %al
        outb    %al, $PIC_COMMAND
        inb     $PIC_IMR, %al
        notb    %al
        andb    %al, %ah
        retw

# After the previous handler on our shared line, with the word the entry
# pushed on top of the stack. That handler may return with IF set (RETF 2,
# or STI before its IRET), and the other vector's entry keeps AX and DX in
# saved_ax and saved_dx too: interrupts off before they are touched.
#
# A byte that reached our UART while that handler ran made no edge (the
# line was up for its UART): IER off and on makes one, which the 8259
# latches, so the byte is taken once this interrupt is over, not at the
# next wait step, and an 8250 without FIFO overruns meanwhile.
#
# Then the end of interrupt if our level is still in service (nobody down
# the chain sent one). A level in service when the handler was called is
# ours only: no higher one can be (fully nested), and what nested in
# meanwhile has ended. OCW3 back to IRR, the 8259's reading after POST.
#
# Then the levels the call masked that were unmasked and in service when
# it was made are unmasked again: an AT BIOS's default handler, at the end
# of the chain, masks every level in service, ours and a lower one whose
# handler had enabled interrupts and was interrupted by ours; left so, that
# device would be dead for good. A level that was masked already, or that
# the chain masked without its being in service, is the other driver's
# doing and stays as it is.
end_our_level:
        cli
        movw    %ax, %cs:saved_ax
        movw    %dx, %cs:saved_dx
        movw    %cs:DosReceiveIdentificationPort, %dx
        addw    $UART_LSR - UART_IIR, %dx
        inb     %dx, %al
        testb   $LSR_DR, %al
        jz      1f
        subw    $UART_LSR - UART_IER, %dx
        movb    $0, %al
        outb    %al, %dx
        movb    $IER_RDA, %al
        outb    %al, %dx
1:      popw    %dx    # DL: our level's bit; DH: what the call may have masked
        movb    $OCW3_READ_ISR, %al
        outb    %al, $PIC_COMMAND
        inb     $PIC_COMMAND, %al
        andb    %dl, %al
        movb    $OCW3_READ_IRR, %al
        outb    %al, $PIC_COMMAND
        jz      1f
        movb    $EOI, %al
        outb    %al, $PIC_COMMAND
1:      inb     $PIC_IMR, %al
        andb    %al, %dh    # masked now, and not when the call was made
        jz      1f
        xorb    %dh, %al
        outb    %al, $PIC_IMR
1:      movw    %cs:saved_dx, %dx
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
