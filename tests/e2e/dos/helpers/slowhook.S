# SLOWHOOK.COM A|B <clocks>
#
# A slow timer hook that behaves, as disk caches and network stacks are:
# stays resident with an INT 8 handler that works <clocks> (hexadecimal, at
# most FFFF) of the timer's 1.193182 MHz on every IRQ0 with interrupts
# enabled, either (A) after the handler before it has counted the tick and
# ended the interrupt, or (B) before it passes the interrupt on, so that
# the BIOS's tick comes that much late (IRQ0 stays in service meanwhile).
# 5D38 is 20 ms. The work is counted on channel 2 (mode 2, count 65536,
# gate on, speaker off), which has its own latch. A tick that comes while
# the work of the one before still runs passes on without any. It has no
# way out: one session per case. Ends with 0, 1 on a bad command line.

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
        and     $0xdf, %al              # upper case
        mov     $1, %ah
        cmp     $'A', %al
        je      2f
        mov     $0, %ah
        cmp     $'B', %al
        jne     usage
2:      mov     %ah, after_the_bios
        call    get_hex
        jc      usage
        mov     %ax, work_clocks

        start_channel2

        hook_vector 0x08, timer_interrupt, previous_handler
        jmp     stay_resident

# Resident part.
timer_interrupt:
        cmpb    $0, %cs:after_the_bios
        je      work_first
        pushf                           # the handler before, as an interrupt
        lcallw  *%cs:previous_handler
        call    work
        iret
work_first:
        call    work
        ljmpw   *%cs:previous_handler

# Works the clocks with interrupts enabled, unless it is at work already.
work:
        cli
        cmpb    $0, %cs:busy
        jne     1f
        movb    $1, %cs:busy
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        sti
        mov     %cs:work_clocks, %dx
        call    spin_clocks
        cli
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        movb    $0, %cs:busy
1:      ret

        .include "tests/e2e/dos/helpers/channel2.inc"

        .balign 2
previous_handler: .word 0, 0
work_clocks:    .word 0
after_the_bios: .byte 0
busy:           .byte 0
resident_end:

# Start-up only: dropped when the handler stays resident.

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: SLOWHOOK A|B clocks  (A: after the handler before, B: before it; hexadecimal)\r\n"
usage_end:
