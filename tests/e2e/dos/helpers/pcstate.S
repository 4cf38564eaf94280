# PCSTATE.COM <file>
#
# Writes the machine state that our programs may change to <file>, one
# key=value line each, values in upper-case hexadecimal:
#   vector_0B .. vector_24   seg:off of interrupt vectors 0Bh, 0Ch, 23h, 24h
#   pic_mask                 8259 interrupt mask register (port 21h)
#   pic_isr                  8259 in-service register (OCW3 0Bh, port 20h;
#                            then OCW3 0Ah, IRR, as after POST): 00 unless
#                            an interrupt was never ended
#   equipment                BIOS equipment word (0040:0010)
#   comN_base                BIOS data area entry of COM N (0040:0000 + 2(N-1))
#   comN_ier/_mcr/_lcr       UART registers, only when the base is not 0
#   comN_divisor             divisor latch (DLM:DLL), read with DLAB set and
#                            LCR restored exactly afterwards
#   free_paragraphs          largest free DOS memory block, PCSTATE resident
#   timer0_mode              8254 channel 0's counting mode (2 or 3 on a PC's
#                            BIOS), from the read-back command's status
# Ends with 0, 1 on a bad command line, 2 when the file cannot be written.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start
_start:
        cld
        # Shrink to our own size so that the free block seen below is the
        # memory the next program would get.
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $file_name, %di
        call    get_token
        jc      usage

        mov     $text_buffer, %di

        mov     $0x0b, %al
        call    put_vector
        mov     $0x0c, %al
        call    put_vector
        mov     $0x23, %al
        call    put_vector
        mov     $0x24, %al
        call    put_vector

        mov     $key_pic_mask, %si
        call    put_string
        in      $0x21, %al
        call    put_hex_byte
        call    put_line_end

        mov     $key_pic_isr, %si
        call    put_string
        cli
        call    read_in_service
        sti
        mov     %ah, %al
        call    put_hex_byte
        call    put_line_end

        mov     $key_timer_mode, %si
        call    put_string
        call    read_timer0_mode
        call    put_hex_byte
        call    put_line_end

        mov     $key_equipment, %si
        call    put_string
        mov     $0x40, %ax
        mov     %ax, %fs
        mov     %fs:0x10, %ax
        call    put_hex_word
        call    put_line_end

        movb    $'1', port_digit
        xor     %bx, %bx
each_port:
        mov     %fs:(%bx), %dx
        mov     %dx, port_base
        push    %bx
        call    put_port
        pop     %bx
        incb    port_digit
        add     $2, %bx
        cmp     $8, %bx
        jb      each_port

        mov     $key_free, %si
        call    put_string
        mov     $0xffff, %bx
        mov     $0x48, %ah
        int     $0x21
        mov     %bx, %ax
        call    put_hex_word
        call    put_line_end

        jmp     write_text_file

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text_file.inc"

# "vector_XX=SSSS:OOOO" for vector AL.
put_vector:
        push    %ax
        mov     $key_vector, %si
        call    put_string
        pop     %ax
        push    %ax
        call    put_hex_byte
        movb    $'=', (%di)
        inc     %di
        pop     %ax
        mov     $0x35, %ah
        push    %es
        int     $0x21
        mov     %es, %ax
        pop     %es
        call    put_hex_word
        movb    $':', (%di)
        inc     %di
        mov     %bx, %ax
        call    put_hex_word
        call    put_line_end
        ret

# AL = channel 0's mode. Read-back (11), status only (bit 5 set: no count
# latch, bit 4 clear: status latch), counter 0 (bit 1); the status byte's
# bits 3-1 are the mode, where 6 and 7 stand for 2 and 3.
read_timer0_mode:
        cli
        mov     $0xe2, %al
        out     %al, $0x43
        in      $0x40, %al
        sti
        shr     $1, %al
        and     $0x07, %al
        cmp     $6, %al
        jb      1f
        sub     $4, %al
1:      ret

# Lines of the port in port_digit at port_base.
put_port:
        mov     $key_base, %si
        call    put_port_key
        mov     port_base, %ax
        call    put_hex_word
        call    put_line_end
        cmpw    $0, port_base
        je      port_done

        # LCR first: IER is only visible with DLAB clear, and the LCR value
        # found here is what gets written back at the end.
        mov     port_base, %dx
        add     $3, %dx
        in      %dx, %al
        mov     %al, saved_lcr

        and     $0x7f, %al
        out     %al, %dx
        mov     port_base, %dx
        inc     %dx
        in      %dx, %al
        mov     %al, port_ier

        mov     port_base, %dx
        add     $3, %dx
        mov     saved_lcr, %al
        or      $0x80, %al
        out     %al, %dx
        mov     port_base, %dx
        in      %dx, %al
        mov     %al, port_divisor
        inc     %dx
        in      %dx, %al
        mov     %al, port_divisor + 1
        add     $2, %dx
        mov     saved_lcr, %al
        out     %al, %dx

        inc     %dx
        in      %dx, %al
        mov     %al, port_mcr

        mov     $key_ier, %si
        call    put_port_key
        mov     port_ier, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_mcr, %si
        call    put_port_key
        mov     port_mcr, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_lcr, %si
        call    put_port_key
        mov     saved_lcr, %al
        call    put_hex_byte
        call    put_line_end
        mov     $key_divisor, %si
        call    put_port_key
        mov     port_divisor, %ax
        call    put_hex_word
        call    put_line_end
port_done:
        ret

# "comN_" then the key at SI.
put_port_key:
        push    %si
        mov     $key_com, %si
        call    put_string
        mov     port_digit, %al
        stosb
        movb    $'_', %al
        stosb
        pop     %si
        call    put_string
        ret

        .include "tests/e2e/dos/helpers/text.inc"
        .include "tests/e2e/dos/helpers/put_hex.inc"
        .include "tests/e2e/dos/helpers/in_service.inc"

usage_text:
        .ascii  "usage: PCSTATE file\r\n"
usage_end:
key_vector:     .asciz "vector_"
key_pic_mask:   .asciz "pic_mask="
key_pic_isr:    .asciz "pic_isr="
key_timer_mode: .asciz "timer0_mode="
key_equipment:  .asciz "equipment="
key_com:        .asciz "com"
key_base:       .asciz "base="
key_ier:        .asciz "ier="
key_mcr:        .asciz "mcr="
key_lcr:        .asciz "lcr="
key_divisor:    .asciz "divisor="
key_free:       .asciz "free_paragraphs="

port_digit:     .byte 0
saved_lcr:      .byte 0
port_ier:       .byte 0
port_mcr:       .byte 0
        .balign 2
port_base:      .word 0
port_divisor:   .word 0

file_name:      .skip 128
text_buffer:    .skip 640

        .balign 2
        .skip   512
stack_top:
image_end:
