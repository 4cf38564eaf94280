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

        mov     $0xb4, %al              # channel 2, low then high byte, mode 2
        out     %al, $0x43
        xor     %al, %al
        out     %al, $0x42
        out     %al, $0x42
        in      $0x61, %al
        and     $0xfc, %al
        or      $0x01, %al              # gate 2 on, speaker off
        out     %al, $0x61

        hook_vector 0x08, timer_interrupt, previous_handler
        jmp     stay_resident

# Resident part. BX: clocks spun so far; CX: channel 2's count at the last read.
timer_interrupt:
        push    %ax
        push    %bx
        push    %cx
        xor     %bx, %bx
        call    read_channel2
        mov     %ax, %cx
spin:
        call    read_channel2
        sub     %ax, %cx                # the count's fall since the last read
        add     %cx, %bx
        jc      done                    # past 65535 clocks
        mov     %ax, %cx
        cmp     %cs:stall_clocks, %bx
        jb      spin
done:
        pop     %cx
        pop     %bx
        pop     %ax
        ljmpw   *%cs:previous_handler

read_channel2:
        mov     $0x80, %al              # counter latch, channel 2
        out     %al, $0x43
        in      $0x42, %al
        mov     %al, %ah
        in      $0x42, %al
        xchg    %al, %ah
        ret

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
