# PAIRTICK.COM <n>
#
# BIOS ticks handed on late and in pairs, as a virtual machine or a
# multitasker that catches up a lost tick does: stays resident with an INT 8
# handler that holds back every n-th IRQ0 (n in hexadecimal, 2 to FFFF),
# acknowledging it itself, and passes it on with the next one: that IRQ0
# runs the handler before it twice in a row, so the BIOS counts two ticks at
# once, the first a whole period late. The first run ends with the handler
# before it's end of interrupt; the second's is one more, which clears
# nothing while no other IRQ is in service. It has no way out: one session
# per setting. Ends with 0, 1 on a bad command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
        call    get_hex
        jc      usage
        cmp     $2, %ax
        jb      usage
        mov     %ax, every

        hook_vector 0x08, timer_interrupt, previous_handler
        jmp     stay_resident

# Resident part: the handler and its data.
timer_interrupt:
        push    %ax
        incw    %cs:seen
        mov     %cs:seen, %ax
        cmp     %cs:every, %ax
        jb      pass_on
        movw    $0, %cs:seen
        movb    $1, %cs:owed
        mov     $0x20, %al              # EOI for the one held back
        out     %al, $0x20
        pop     %ax
        iret
pass_on:
        pop     %ax
        cmpb    $0, %cs:owed
        je      last
        movb    $0, %cs:owed
        pushf                           # the one held back, as an interrupt
        lcallw  *%cs:previous_handler
        cli
last:
        ljmpw   *%cs:previous_handler

        .balign 2
previous_handler: .word 0, 0
every:          .word 0
seen:           .word 0
owed:           .byte 0
resident_end:

# Start-up only: dropped when the handler stays resident.

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: PAIRTICK n  (every n-th tick, hexadecimal, held back and passed on with the next)\r\n"
usage_end:
