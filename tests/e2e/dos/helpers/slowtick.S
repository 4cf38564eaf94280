# SLOWTICK.COM <clocks>
#
# A slow timer interrupt: stays resident with an INT 8 handler that keeps
# the processor busy, interrupts disabled, for <clocks> (hexadecimal, at
# most FFFF) of the timer's 1.193182 MHz on each IRQ0, then passes it on to
# the handler before it. B000 is 37.8 ms: a program's samples of channel 0
# are delayed past its wraps (every 27.5 ms in mode 3). The spin counts on
# channel 2 (mode 2, count 65536, gate on, speaker off), which has its own
# latch, so it does not disturb a read of channel 0 that it interrupts. It
# has no way out: one DOSBox session per case. Ends with 0, 1 on a bad
# command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        end_command_tail_with_cr
        call    get_hex
        jc      usage
        mov     %ax, stall_clocks

        start_channel2

        hook_vector 0x08, timer_interrupt, previous_handler
        jmp     stay_resident

# Resident part.
timer_interrupt:
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        mov     %cs:stall_clocks, %dx
        call    spin_clocks
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        ljmpw   *%cs:previous_handler

        .include "tests/e2e/dos/helpers/channel2.inc"

        .balign 2
previous_handler: .word 0, 0
stall_clocks:   .word 0
resident_end:

# Start-up only: dropped when the handler stays resident.

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"

usage_text:
        .ascii  "usage: SLOWTICK clocks  (hexadecimal)\r\n"
usage_end:
