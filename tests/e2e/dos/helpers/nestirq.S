# NESTIRQ.COM <port> <irq>     installs the handler for COM <port> (1-4)
# NESTIRQ.COM R                 writes what it counted to standard output
#
# A slow interrupt handler of a lower priority than the serial lines, for a
# device on IRQ <irq> (2-7; e.g. a third serial adapter jumpered to IRQ5):
# it takes COM <port> at 9600 8N1 with DTR, RTS and OUT2 on and receive
# interrupts enabled, unmasks its line, and on each interrupt takes the
# bytes its UART holds, then enables interrupts again (STI) and works for
# about 4 ms (4773 clocks of the timer's 1.193182 MHz, counted on channel
# 2 as SLOWTICK does), so that IRQ0, IRQ3 and IRQ4 nest into it. Before its
# own end of interrupt it reads the 8259's in-service register: a call that
# finds its level ended already means that a handler nested into it sent
# one end of interrupt too many, which ended this level instead of its own.
# The counts live in the BIOS's intra-application communication area
# (0040:00F0 calls, 0040:00F2 such calls), cleared by the install;
# `NESTIRQ R` writes them as `calls=N` and `unended=N` (decimal) lines. No
# way out: one session per install. Ends with 0, 1 on a bad command line,
# 2 when the port is absent. The resident part is 8086 code.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start

        PIC_IMR = 0x21
        PIC_COMMAND = 0x20
        EOI = 0x20
        LCR = 3
        LSR = 5
        LSR_DATA_READY = 0x01
        RX_CAP = 32
        WORK_CLOCKS = 4773
        COUNTS = 0xf0           # in segment 0040h

_start:
        jmp     install

port_base:      .word 0
mask_bit:       .byte 0
        .balign 2

irq_entry:
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        push    %ds
        mov     %cs:port_base, %dx
        add     $LSR, %dx
        mov     $RX_CAP, %cx
drain:
        in      %dx, %al
        test    $LSR_DATA_READY, %al
        jz      drained
        sub     $LSR, %dx
        in      %dx, %al
        add     $LSR, %dx
        loop    drain
drained:
        sti
        mov     $WORK_CLOCKS, %dx
        call    spin_clocks
        cli
        call    read_in_service
        mov     $0x40, %dx
        mov     %dx, %ds
        incw    COUNTS
        test    %cs:mask_bit, %ah
        jnz     1f
        incw    COUNTS + 2
1:      mov     $EOI, %al
        out     %al, $PIC_COMMAND
        pop     %ds
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        iret

        .include "tests/e2e/dos/helpers/channel2.inc"
        .include "tests/e2e/dos/helpers/in_service.inc"

resident_end:

# Start-up only: dropped when the handler stays resident.

install:
        cld
        end_command_tail_with_cr
        call    get_character
        jc      usage
        or      $0x20, %al
        cmp     $'r', %al
        je      report
        call    set_port_base
        call    get_character
        jc      usage
        call    set_irq
        mov     $word, %di
        call    get_token
        jnc     usage

        start_channel2

        cli
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        movw    $0, COUNTS
        movw    $0, COUNTS + 2
        pop     %ds
        mov     irq_vector, %al
        mov     $0x25, %ah
        mov     $irq_entry, %dx
        int     $0x21
        mov     port_base, %dx
        add     $LCR, %dx
        call    open_port
        mov     mask_bit, %ah
        not     %ah
        in      $PIC_IMR, %al
        and     %ah, %al
        out     %al, $PIC_IMR
        sti
        jmp     stay_resident

report:
        mov     $text_buffer, %di
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     COUNTS + 2, %dx
        mov     COUNTS, %ax
        pop     %ds
        push    %dx
        push    %ax
        mov     $key_calls, %si
        call    put_string
        pop     %ax
        call    put_decimal
        call    put_line_end
        mov     $key_unended, %si
        call    put_string
        pop     %ax
        call    put_decimal
        call    put_line_end
        mov     %di, %cx
        mov     $text_buffer, %dx
        sub     %dx, %cx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/com_args.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/open_port.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: NESTIRQ port irq  |  NESTIRQ R\r\n"
usage_end:
key_calls:      .asciz "calls="
key_unended:    .asciz "unended="
irq_vector:     .byte 0
word:           .skip 128
text_buffer:    .skip 64
