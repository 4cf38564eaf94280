# The program's terminate address for as long as an UnattendedGuard lives.
#
# DOS ends a program through the far address at PSP:0Ah (and sets int 22h
# from it) whatever the cause: int 21h AH=4Ch or AH=00h, the Abort answer to
# a critical error, Ctrl-C without a handler that ignores it, a resident
# program that ends the program running. The guard puts this entry there, so
# that the program's teardown runs before control goes on to where DOS was
# going: the terminate address that the guard found (the parent's return
# from EXEC).
#
# DOS has switched to the parent's PSP and stack and marked our memory free
# before it jumps here. Marked free is not overwritten: DOS keeps its memory
# chain in the control blocks in front of each block, none of which lies in
# our image, our data or our stack. Only an allocation could take it before
# the parent runs again, and this entry asks DOS for none; but DOS jumps here
# with interrupts on, and the teardown enables them again, so interrupt
# handlers run in between (ours among them: the line may still be open). A
# resident program's handler that asked DOS for memory then could be given
# ours; the usual ones (timer, keyboard, serial, disk) ask for none, and the
# entry disables interrupts first thing. So code, data and stack are as the
# program left them. The stack's frames are dead: the entry runs on it from
# its top.
#
# Registers and flags go on to the parent as DOS left them. Only a flags
# word touches the parent's stack, less than an interrupt frame.
#
# The ABI of the compiled code (dos.mk: -mregparm=3, -freg-struct-return,
# which returns a structure of up to 8 bytes in registers): this stub calls
# it with a 32-bit call, no arguments, and takes nothing back; no structure
# passes between the two.
        .code16
        .include "platform/dos/own_stack.inc"
        .section .text.DosTerminateEntry, "ax"
        .globl  DosTerminateEntry
DosTerminateEntry:
        pushfw
        cli
        ENTER_OWN_STACK parent_esp, __stack_top
        calll   DosAfterTermination    # teardown, int 22h back
        cli
        LEAVE_OWN_STACK parent_esp
        popfw
        ljmpw   *%cs:dosParentTerminate

        .section .bss.DosTerminateEntry, "aw", @nobits
        .balign 4
parent_esp:    # ESP, then SS, as lssl reads them
        .skip   6

        .section .note.GNU-stack, "", @progbits
