# SETPIT.COM <mode> <count>
#
# Sets the 8254's channel 0 as another program would leave it: mode 2 or 3,
# the count in hexadecimal (0 for 65536, the BIOS's). With count 0 it ends
# and leaves the timer so. With any other count it stays resident, as a
# program that runs the timer faster and keeps the BIOS tick right does: its
# INT 8 handler adds the count to a 16-bit sum and passes the IRQ0 on to the
# handler before it whenever the sum passes 65536 (every 65536 / count-th
# IRQ0), acknowledging the others itself. It has no way out: one DOSBox
# session per setting. Ends with 0, 1 on a bad command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
1:      lodsb
        cmp     $' ', %al
        je      1b
        mov     $0x34, %ah              # channel 0, low then high byte, mode 2
        cmp     $'2', %al
        je      2f
        mov     $0x36, %ah              # mode 3
        cmp     $'3', %al
        jne     usage
2:      mov     %ah, control_word
        cmpb    $' ', (%si)
        jne     usage
        call    get_hex
        jc      usage
        mov     %ax, count
1:      lodsb
        cmp     $' ', %al
        je      1b
        cmp     $0x0d, %al
        je      2f
        cmp     $'D', %al
        jne     usage
        movb    $1, direct
2:      cmpw    $0, count
        je      program_timer
        cmpb    $0, direct
        jne     program_timer
        hook_vector 0x08, timer_interrupt, previous_handler

program_timer:
        cli
        mov     control_word, %al
        out     %al, $0x43
        mov     count, %al
        out     %al, $0x40
        mov     count + 1, %al
        out     %al, $0x40
        sti
        cmpw    $0, count
        je      1f
        cmpb    $0, direct
        je      stay_resident
1:
        mov     $0x4c00, %ax
        int     $0x21

# Resident part: the handler and its data.
timer_interrupt:
        push    %ax
        mov     %cs:count, %ax
        add     %ax, %cs:sum
        jc      pass_on
        mov     $0x20, %al              # EOI
        out     %al, $0x20
        pop     %ax
        iret
pass_on:
        pop     %ax
        ljmpw   *%cs:previous_handler

        .balign 2
previous_handler: .word 0, 0
count:          .word 0
sum:            .word 0
control_word:   .byte 0
direct:         .byte 0
resident_end:

# Start-up only: dropped when the handler stays resident.

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: SETPIT mode count [D]  (mode 2 or 3, count hexadecimal, 0 = 65536; D: every IRQ0 to the BIOS)\r\n"
usage_end:
